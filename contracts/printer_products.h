#pragma once
// The printer product table: which model and which face a USB product id stands for. The host
// (device sides, model detection) and the simulated printers read the same rows.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/win/types.h"

// The model families; the values are the panel's PrinterModel values.
enum class ProductModel : std::uint8_t { Tarrow = 0, Pelling = 1, Ossary = 2, Venmoor = 3, Quellin = 4, TarrowPlus = 5, Dornell = 6 };

// The face a printer shows with the id.
enum class ProductFace : std::uint8_t {
    SpcComposite,  // the application runs, vendor SPC interfaces
    DfuRunTime,    // the application runs, DFU run-time interface (protocol 1)
    DfuMode,       // boot loader or BSP runs, DFU mode interface (protocol 2)
    Unassigned,    // an id of the family that no part of the system tells a face by
};

struct PrinterProduct {
    WORD idProduct;
    ProductModel model;
    ProductFace face;
    // Hosts take the DFU face from this id alone. The families that came after the hosts' id
    // lists (Quellin, Dornell, TarrowPlus) are told by their interface protocol instead.
    bool faceById;
    // Shared with the early Pelling, which bcdDevice tells apart (PRINTER_EARLY_PELLING).
    bool bcdQuirk;
};

// The early Pelling shows the Tarrow's product ids on every face with bcdDevice 3. Only the ids
// marked bcdQuirk (its DFU faces) are told apart by that bcdDevice; on the others it reads as a
// Tarrow.
struct PrinterBcdQuirk {
    ProductModel model;
    ProductModel idsOf;
    WORD bcdDevice;
};
inline constexpr PrinterBcdQuirk PRINTER_EARLY_PELLING = {ProductModel::Pelling, ProductModel::Tarrow, 3};

std::span<const PrinterProduct> PrinterProducts();
// The row of the id; nullptr for an id outside the table.
const PrinterProduct* FindPrinterProduct(WORD idProduct);
// The model of a printer with these ids; nullopt for an id outside the table.
std::optional<ProductModel> PrinterProductModel(WORD idProduct, WORD bcdDevice);
// The id a printer of the family shows on the face: the first row for both; 0 if there is none.
WORD PrinterProductId(ProductModel model, ProductFace face);
