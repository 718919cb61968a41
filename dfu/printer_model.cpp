#include "dfu/printer_model.h"

namespace {

struct ModelIds {
    WORD idProduct;
    PrinterModel model;
};

// 0x0203 and 0x0204 are shared by two models and decided by bcdDevice below.
constexpr ModelIds kModels[] = {
    {0x0202, PrinterModel::Tarrow},     {0x0206, PrinterModel::Tarrow},     {0x0207, PrinterModel::Tarrow},     {0x0208, PrinterModel::Tarrow},
    {0x0301, PrinterModel::Pelling},    {0x0303, PrinterModel::Pelling},    {0x0304, PrinterModel::Pelling},    {0x0306, PrinterModel::Pelling},
    {0x0307, PrinterModel::Pelling},    {0x0308, PrinterModel::Pelling},    {0x0401, PrinterModel::Venmoor},    {0x0403, PrinterModel::Venmoor},
    {0x0404, PrinterModel::Venmoor},    {0x0406, PrinterModel::Venmoor},    {0x0407, PrinterModel::Venmoor},    {0x0408, PrinterModel::Venmoor},
    {0x0501, PrinterModel::Ossary},     {0x0503, PrinterModel::Ossary},     {0x0504, PrinterModel::Ossary},     {0x0506, PrinterModel::Ossary},
    {0x0507, PrinterModel::Ossary},     {0x0508, PrinterModel::Ossary},     {0x0603, PrinterModel::Quellin},    {0x0604, PrinterModel::Quellin},
    {0x0608, PrinterModel::Quellin},    {0x0803, PrinterModel::TarrowPlus}, {0x0804, PrinterModel::TarrowPlus}, {0x0806, PrinterModel::TarrowPlus},
    {0x0807, PrinterModel::TarrowPlus}, {0x0808, PrinterModel::TarrowPlus}, {0x0703, PrinterModel::Dornell},    {0x0704, PrinterModel::Dornell},
    {0x0706, PrinterModel::Dornell},    {0x0707, PrinterModel::Dornell},    {0x0708, PrinterModel::Dornell},
};

constexpr WORD kPellingBcdOnTarrowIds = 3;

}  // namespace

PrinterModel DetectPrinterModel(WORD idProduct, WORD bcdDevice)
{
    if (idProduct == 0x0203 || idProduct == 0x0204) return bcdDevice == kPellingBcdOnTarrowIds ? PrinterModel::Pelling : PrinterModel::Tarrow;
    for (const auto& m : kModels)
        if (m.idProduct == idProduct) return m.model;
    return PrinterModel::Pelling;
}
