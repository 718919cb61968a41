#include "sim/dfu/printer_models.h"

namespace sim {

// Product ids group by model in their high byte; low byte 04 is DFU mode and 08 (0x0203 on the
// Tarrow) the application's DFU run-time face. "pelling-old" is an early Pelling that still
// answers with Tarrow ids and tells itself apart by bcdDevice 3.
const std::vector<PrinterModelInfo>& PrinterModels()
{
    static const std::vector<PrinterModelInfo> models = {
        {"tarrow", "Tarrow", 0x0202, 0x0203, 0x0204, 0x0002, "01", "08", "1.20"},
        {"pelling-old", "Pelling", 0x0202, 0x0203, 0x0204, 0x0003, "02", "09", "2.01"},
        {"pelling", "Pelling", 0x0301, 0x0308, 0x0304, 0x0001, "02", "10", "2.10"},
        {"venmoor", "Venmoor", 0x0401, 0x0408, 0x0404, 0x0001, "03", "11", "3.02"},
        {"ossary", "Ossary", 0x0501, 0x0508, 0x0504, 0x0001, "03", "12", "3.10"},
        {"quellin", "Quellin", 0x0603, 0x0608, 0x0604, 0x0001, "04", "12", "4.00"},
        {"dornell", "Dornell", 0x0706, 0x0708, 0x0704, 0x0001, "05", "13", "5.01"},
        {"tarrowplus", "TarrowPlus", 0x0806, 0x0808, 0x0804, 0x0001, "05", "13", "5.20"},
    };
    return models;
}

const PrinterModelInfo* FindPrinterModel(const std::string& key)
{
    for (const auto& m : PrinterModels())
        if (key == m.key)
            return &m;
    return nullptr;
}

}  // namespace sim
