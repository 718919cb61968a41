#include "sim/dfu/printer_models.h"

#include "contracts/printer_products.h"

namespace sim {
namespace {

struct SimModel {
    const char* key;
    const char* name;
    ProductModel ids;  // the family whose product ids the printer shows
    std::uint16_t bcdDevice;
    const char* bootVersion;
    const char* bspVersion;
    const char* appVersion;
};

// "pelling-old" is the early Pelling of the product table: it shows the Tarrow's ids and tells
// itself apart by its bcdDevice.
constexpr SimModel kModels[] = {
    {"tarrow", "Tarrow", ProductModel::Tarrow, 0x0002, "01", "08", "1.20"},
    {"pelling-old", "Pelling", PRINTER_EARLY_PELLING.idsOf, PRINTER_EARLY_PELLING.bcdDevice, "02", "09", "2.01"},
    {"pelling", "Pelling", ProductModel::Pelling, 0x0001, "02", "10", "2.10"},
    {"venmoor", "Venmoor", ProductModel::Venmoor, 0x0001, "03", "11", "3.02"},
    {"ossary", "Ossary", ProductModel::Ossary, 0x0001, "03", "12", "3.10"},
    {"quellin", "Quellin", ProductModel::Quellin, 0x0001, "04", "12", "4.00"},
    {"dornell", "Dornell", ProductModel::Dornell, 0x0001, "05", "13", "5.01"},
    {"tarrowplus", "TarrowPlus", ProductModel::TarrowPlus, 0x0001, "05", "13", "5.20"},
};

}  // namespace

const std::vector<PrinterModelInfo>& PrinterModels()
{
    static const std::vector<PrinterModelInfo> models = [] {
        std::vector<PrinterModelInfo> v;
        for (const auto& m : kModels)
            v.push_back({m.key, m.name, PrinterProductId(m.ids, ProductFace::SpcComposite),
                         PrinterProductId(m.ids, ProductFace::DfuRunTime), PrinterProductId(m.ids, ProductFace::DfuMode),
                         m.bcdDevice, m.bootVersion, m.bspVersion, m.appVersion});
        return v;
    }();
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
