#include "sim/dfu/printer_models.h"

#include "contracts/image_family.h"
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
    const char* bootDate;
    const char* bspDate;
    const char* appDate;
    LoaderFace loaderFace;
    std::uint8_t family;
};

// "pelling-old" is the early Pelling of the product table: it shows the Tarrow's ids and tells
// itself apart by its bcdDevice.
//
// The Tarrow's BSP comes up on the DFU interface after a detach on the SPC face; every other
// model's BSP stays on the SPC face in upgrade idle, where the host switches it to DFU with its
// own switch image. The Tarrow's BSP v08 is old (dated before 2010-04-27) in both of the host's
// checks; the others are current.
//
// Only the Tarrow takes Tarrow-family images; every other model, the early Pelling with the
// Tarrow's ids included, is of the Pelling family (the host's dispatch by model says the same).
constexpr SimModel kModels[] = {
    {"tarrow", "Tarrow", ProductModel::Tarrow, 0x0002, "01", "08", "1.20", "2009-06-02", "2009-11-20", "2011-03-14",
     LoaderFace::Dfu, FAMILY_MARKER_TARROW},
    {"pelling-old", "Pelling", PRINTER_EARLY_PELLING.idsOf, PRINTER_EARLY_PELLING.bcdDevice, "02", "09", "2.01",
     "2009-06-02", "2010-04-27", "2011-03-14", LoaderFace::Spc, FAMILY_MARKER_PELLING},
    {"pelling", "Pelling", ProductModel::Pelling, 0x0001, "02", "10", "2.10", "2009-06-02", "2010-05-10", "2011-03-14",
     LoaderFace::Spc, FAMILY_MARKER_PELLING},
    {"venmoor", "Venmoor", ProductModel::Venmoor, 0x0001, "03", "11", "3.02", "2009-06-02", "2010-06-01", "2011-03-14",
     LoaderFace::Spc, FAMILY_MARKER_PELLING},
    {"ossary", "Ossary", ProductModel::Ossary, 0x0001, "03", "12", "3.10", "2009-06-02", "2010-07-01", "2011-03-14",
     LoaderFace::Spc, FAMILY_MARKER_PELLING},
    {"quellin", "Quellin", ProductModel::Quellin, 0x0001, "04", "12", "4.00", "2009-06-02", "2010-07-01", "2011-03-14",
     LoaderFace::Spc, FAMILY_MARKER_PELLING},
    {"dornell", "Dornell", ProductModel::Dornell, 0x0001, "05", "13", "5.01", "2009-06-02", "2010-08-02", "2011-03-14",
     LoaderFace::Spc, FAMILY_MARKER_PELLING},
    {"tarrowplus", "TarrowPlus", ProductModel::TarrowPlus, 0x0001, "05", "13", "5.20", "2009-06-02", "2010-08-02",
     "2011-03-14", LoaderFace::Spc, FAMILY_MARKER_PELLING},
};

}  // namespace

const std::vector<PrinterModelInfo>& PrinterModels()
{
    static const std::vector<PrinterModelInfo> models = [] {
        std::vector<PrinterModelInfo> v;
        for (const auto& m : kModels)
            v.push_back({m.key, m.name, PrinterProductId(m.ids, ProductFace::SpcComposite),
                         PrinterProductId(m.ids, ProductFace::DfuRunTime), PrinterProductId(m.ids, ProductFace::DfuMode),
                         m.bcdDevice, m.bootVersion, m.bspVersion, m.appVersion, m.bootDate, m.bspDate, m.appDate,
                         m.loaderFace, m.family});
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

std::uint8_t PrinterFamily(const std::string& key)
{
    const PrinterModelInfo* model = FindPrinterModel(key);
    return model ? model->family : FAMILY_MARKER_PELLING;
}

}  // namespace sim
