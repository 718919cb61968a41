#include "dfu/printer_model.h"

#include "contracts/printer_products.h"

namespace {

// The product table's families carry the panel's model values.
constexpr PrinterModel ToPrinterModel(ProductModel model) { return static_cast<PrinterModel>(model); }
static_assert(ToPrinterModel(ProductModel::Tarrow) == PrinterModel::Tarrow);
static_assert(ToPrinterModel(ProductModel::Pelling) == PrinterModel::Pelling);
static_assert(ToPrinterModel(ProductModel::Ossary) == PrinterModel::Ossary);
static_assert(ToPrinterModel(ProductModel::Venmoor) == PrinterModel::Venmoor);
static_assert(ToPrinterModel(ProductModel::Quellin) == PrinterModel::Quellin);
static_assert(ToPrinterModel(ProductModel::TarrowPlus) == PrinterModel::TarrowPlus);
static_assert(ToPrinterModel(ProductModel::Dornell) == PrinterModel::Dornell);

}  // namespace

PrinterModel DetectPrinterModel(WORD idProduct, WORD bcdDevice)
{
    // An id outside the table is taken for a Pelling.
    const auto model = PrinterProductModel(idProduct, bcdDevice);
    return model ? ToPrinterModel(*model) : PrinterModel::Pelling;
}
