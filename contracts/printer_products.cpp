/*
 * Holds the table of printer product ids with their model and face, and answers lookups over it by
 * id or by model and face, each a linear scan from the first row. PrinterProductModel adds one
 * exception to the id lookup: a row marked bcdQuirk reports PRINTER_EARLY_PELLING's model when
 * bcdDevice equals that product's bcdDevice. The table is never modified, so pointers and spans
 * into it stay valid for the whole run.
 */
#include "contracts/printer_products.h"

#include <iterator>

namespace {

using M = ProductModel;
using F = ProductFace;

// The high byte groups the ids by family. Within a family the first row of a face is the id its
// printers show; the others are variants that hosts still recognise.
constexpr PrinterProduct kProducts[] = {
    {0x0202, M::Tarrow, F::SpcComposite, false, false},
    {0x0203, M::Tarrow, F::DfuRunTime, true, true},
    {0x0204, M::Tarrow, F::DfuMode, true, true},
    {0x0206, M::Tarrow, F::Unassigned, false, false},
    {0x0207, M::Tarrow, F::Unassigned, false, false},
    {0x0208, M::Tarrow, F::DfuRunTime, true, false},

    {0x0301, M::Pelling, F::SpcComposite, false, false},
    {0x0303, M::Pelling, F::Unassigned, false, false},
    {0x0304, M::Pelling, F::DfuMode, true, false},
    {0x0306, M::Pelling, F::Unassigned, false, false},
    {0x0307, M::Pelling, F::Unassigned, false, false},
    {0x0308, M::Pelling, F::DfuRunTime, true, false},

    {0x0401, M::Venmoor, F::SpcComposite, false, false},
    {0x0403, M::Venmoor, F::Unassigned, false, false},
    {0x0404, M::Venmoor, F::DfuMode, true, false},
    {0x0406, M::Venmoor, F::Unassigned, false, false},
    {0x0407, M::Venmoor, F::Unassigned, false, false},
    {0x0408, M::Venmoor, F::DfuRunTime, true, false},

    {0x0501, M::Ossary, F::SpcComposite, false, false},
    {0x0503, M::Ossary, F::Unassigned, false, false},
    {0x0504, M::Ossary, F::DfuMode, true, false},
    {0x0506, M::Ossary, F::Unassigned, false, false},
    {0x0507, M::Ossary, F::Unassigned, false, false},
    {0x0508, M::Ossary, F::DfuRunTime, true, false},

    {0x0603, M::Quellin, F::SpcComposite, false, false},
    {0x0604, M::Quellin, F::DfuMode, false, false},
    {0x0608, M::Quellin, F::DfuRunTime, false, false},

    {0x0703, M::Dornell, F::Unassigned, false, false},
    {0x0704, M::Dornell, F::DfuMode, false, false},
    {0x0706, M::Dornell, F::SpcComposite, false, false},
    {0x0707, M::Dornell, F::Unassigned, false, false},
    {0x0708, M::Dornell, F::DfuRunTime, false, false},

    {0x0803, M::TarrowPlus, F::Unassigned, false, false},
    {0x0804, M::TarrowPlus, F::DfuMode, false, false},
    {0x0806, M::TarrowPlus, F::SpcComposite, false, false},
    {0x0807, M::TarrowPlus, F::Unassigned, false, false},
    {0x0808, M::TarrowPlus, F::DfuRunTime, false, false},
};

}  // namespace

// The span covers the whole table in row order.
std::span<const PrinterProduct> PrinterProducts() { return kProducts; }

const PrinterProduct* FindPrinterProduct(WORD idProduct)
{
    // Each id occurs once in the table, so the first match is the only one.
    for (const auto& p : kProducts)
        if (p.idProduct == idProduct) return &p;
    return nullptr;
}

std::optional<ProductModel> PrinterProductModel(WORD idProduct, WORD bcdDevice)
{
    const PrinterProduct* p = FindPrinterProduct(idProduct);
    // An unknown id gives no model, whatever bcdDevice is.
    if (!p) return std::nullopt;
    // The quirk is read only on the row that was found, and it takes effect only when bcdDevice
    // matches.
    if (p->bcdQuirk && bcdDevice == PRINTER_EARLY_PELLING.bcdDevice) return PRINTER_EARLY_PELLING.model;
    return p->model;
}

WORD PrinterProductId(ProductModel model, ProductFace face)
{
    // The scan stops at the first matching row: (Tarrow, DfuRunTime) gives 0x0203, not 0x0208, and
    // (Tarrow, Unassigned) gives 0x0206.
    for (const auto& p : kProducts)
        if (p.model == model && p.face == face) return p.idProduct;
    // 0 when no row has both the model and the face, e.g. (Quellin, Unassigned).
    return 0;
}
