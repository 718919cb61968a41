// Which model a listed printer is, from its product id and bcdDevice.
#include <gtest/gtest.h>

#include "dfu/printer_model.h"

namespace {

// Pid 0x0204 splits on bcdDevice, 3 against 2. Pids outside the table, such as 0x0999 and 0x0605
// (one above Quellin's 0x0604), fall back to Pelling, so a pid has to match exactly.
TEST(PrinterModelTable, IdentifiersDecideTheModel)
{
    struct Case {
        WORD pid, bcd;
        PrinterModel model;
    } cases[] = {
        {0x0204, 3, PrinterModel::Pelling}, {0x0204, 2, PrinterModel::Tarrow},   {0x0203, 3, PrinterModel::Pelling},
        {0x0208, 3, PrinterModel::Tarrow},  {0x0999, 0, PrinterModel::Pelling},  {0x0404, 0, PrinterModel::Venmoor},
        {0x0508, 0, PrinterModel::Ossary},  {0x0604, 0, PrinterModel::Quellin},  {0x0806, 0, PrinterModel::TarrowPlus},
        {0x0707, 0, PrinterModel::Dornell}, {0x0605, 0, PrinterModel::Pelling},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectPrinterModel(c.pid, c.bcd), c.model) << std::hex << c.pid << " " << c.bcd;
}

}  // namespace
