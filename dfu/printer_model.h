#pragma once
// The printer model decoded from the USB identifiers; the table is data, looked up in one place.
#include "platform/win/types.h"

// Scoped: the firmware families share some of these names.
enum class PrinterModel : int { Tarrow = 0, Pelling = 1, Ossary = 2, Venmoor = 3, Quellin = 4, TarrowPlus = 5, Dornell = 6 };

PrinterModel DetectPrinterModel(WORD idProduct, WORD bcdDevice);
