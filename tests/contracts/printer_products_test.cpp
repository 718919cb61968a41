// The printer product table: every id a host recognises, the bcdDevice quirk of the ids the early
// Pelling shares with the Tarrow, and the ids each family shows on its faces.
#include <gtest/gtest.h>

#include <set>

#include "contracts/printer_products.h"

namespace {

using M = ProductModel;
using F = ProductFace;

// One expected row per product id: the model, face and faceById that FindPrinterProduct must
// report for it.
struct IdCase {
    WORD pid;
    M model;
    F face;
    bool faceById;  // the hosts' run-time and DFU-mode id lists
};

constexpr IdCase kIds[] = {
    {0x0202, M::Tarrow, F::SpcComposite, false},   {0x0203, M::Tarrow, F::DfuRunTime, true},
    {0x0204, M::Tarrow, F::DfuMode, true},         {0x0206, M::Tarrow, F::Unassigned, false},
    {0x0207, M::Tarrow, F::Unassigned, false},     {0x0208, M::Tarrow, F::DfuRunTime, true},
    {0x0301, M::Pelling, F::SpcComposite, false},  {0x0303, M::Pelling, F::Unassigned, false},
    {0x0304, M::Pelling, F::DfuMode, true},        {0x0306, M::Pelling, F::Unassigned, false},
    {0x0307, M::Pelling, F::Unassigned, false},    {0x0308, M::Pelling, F::DfuRunTime, true},
    {0x0401, M::Venmoor, F::SpcComposite, false},  {0x0403, M::Venmoor, F::Unassigned, false},
    {0x0404, M::Venmoor, F::DfuMode, true},        {0x0406, M::Venmoor, F::Unassigned, false},
    {0x0407, M::Venmoor, F::Unassigned, false},    {0x0408, M::Venmoor, F::DfuRunTime, true},
    {0x0501, M::Ossary, F::SpcComposite, false},   {0x0503, M::Ossary, F::Unassigned, false},
    {0x0504, M::Ossary, F::DfuMode, true},         {0x0506, M::Ossary, F::Unassigned, false},
    {0x0507, M::Ossary, F::Unassigned, false},     {0x0508, M::Ossary, F::DfuRunTime, true},
    {0x0603, M::Quellin, F::SpcComposite, false},  {0x0604, M::Quellin, F::DfuMode, false},
    {0x0608, M::Quellin, F::DfuRunTime, false},    {0x0703, M::Dornell, F::Unassigned, false},
    {0x0704, M::Dornell, F::DfuMode, false},       {0x0706, M::Dornell, F::SpcComposite, false},
    {0x0707, M::Dornell, F::Unassigned, false},    {0x0708, M::Dornell, F::DfuRunTime, false},
    {0x0803, M::TarrowPlus, F::Unassigned, false}, {0x0804, M::TarrowPlus, F::DfuMode, false},
    {0x0806, M::TarrowPlus, F::SpcComposite, false}, {0x0807, M::TarrowPlus, F::Unassigned, false},
    {0x0808, M::TarrowPlus, F::DfuRunTime, false},
};

// bcdDevice 3 is left out here because, on Tarrow's 0x0203 and 0x0204, it gives the early Pelling
// (next test).
TEST(PrinterProducts, EveryKnownIdHasItsModelAndFace)
{
    for (const auto& c : kIds) {
        // Hex output makes a failing case name its id, e.g. "pid 0x203".
        SCOPED_TRACE(testing::Message() << std::hex << "pid 0x" << c.pid);
        const PrinterProduct* p = FindPrinterProduct(c.pid);
        // ASSERT ends the test at the first missing id, since the lines below dereference p.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->model, c.model);
        EXPECT_EQ(p->face, c.face);
        EXPECT_EQ(p->faceById, c.faceById);
        // Any bcdDevice but the early Pelling's leaves the id's own model.
        EXPECT_EQ(PrinterProductModel(c.pid, 0), c.model);
        EXPECT_EQ(PrinterProductModel(c.pid, 2), c.model);
    }
    // Nothing in the table that the cases above do not name, and no id twice.
    std::set<WORD> ids;
    // insert().second is false for a repeated id. With no repeats and the sizes equal, the table
    // has no id that kIds lacks, because every kIds id was found above.
    for (const auto& p : PrinterProducts()) EXPECT_TRUE(ids.insert(p.idProduct).second) << std::hex << p.idProduct;
    EXPECT_EQ(ids.size(), std::size(kIds));
}

TEST(PrinterProducts, BcdDeviceTellsTheEarlyPellingOnlyOnItsDfuIds)
{
    // Only bcdDevice 3 on 0x0203 or 0x0204 gives Pelling. Bcd 2 or 4 on those ids stays Tarrow,
    // and bcd 3 on Tarrow's 0x0202 and 0x0208 stays Tarrow. On other families' DFU ids (0x0304,
    // 0x0404), bcd 3 keeps the id's own model.
    struct Case {
        WORD pid, bcd;
        M model;
    } cases[] = {
        {0x0203, 3, M::Pelling}, {0x0204, 3, M::Pelling}, {0x0203, 2, M::Tarrow}, {0x0204, 4, M::Tarrow},
        {0x0202, 3, M::Tarrow},  {0x0208, 3, M::Tarrow},  {0x0304, 3, M::Pelling}, {0x0404, 3, M::Venmoor},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrinterProductModel(c.pid, c.bcd), c.model) << std::hex << c.pid << " bcd " << c.bcd;
}

TEST(PrinterProducts, UnknownIdsAreNotInTheTable)
{
    // The cases are neighbours of known ids (0x0201 just below Tarrow's first, 0x0605 amid
    // Quellin's) and the two extremes. Even with bcdDevice 3, PrinterProductModel must give an
    // empty optional for each.
    for (WORD pid : {0x0000, 0x0201, 0x0605, 0x0999, 0xFFFF}) {
        EXPECT_EQ(FindPrinterProduct(pid), nullptr) << std::hex << pid;
        EXPECT_FALSE(PrinterProductModel(pid, 3).has_value()) << std::hex << pid;
    }
}

TEST(PrinterProducts, EachFamilyShowsOneIdPerFace)
{
    // Dornell and TarrowPlus show their SPC composite face on 0x?06, where the other families use
    // 0x?01 or 0x?03.
    struct Case {
        M model;
        WORD spc, runtime, dfu;
    } cases[] = {
        {M::Tarrow, 0x0202, 0x0203, 0x0204},  {M::Pelling, 0x0301, 0x0308, 0x0304},
        {M::Venmoor, 0x0401, 0x0408, 0x0404}, {M::Ossary, 0x0501, 0x0508, 0x0504},
        {M::Quellin, 0x0603, 0x0608, 0x0604}, {M::Dornell, 0x0706, 0x0708, 0x0704},
        {M::TarrowPlus, 0x0806, 0x0808, 0x0804},
    };
    for (const auto& c : cases) {
        // The cast makes the enum print as a number.
        SCOPED_TRACE(testing::Message() << "model " << int(c.model));
        EXPECT_EQ(PrinterProductId(c.model, F::SpcComposite), c.spc);
        EXPECT_EQ(PrinterProductId(c.model, F::DfuRunTime), c.runtime);
        EXPECT_EQ(PrinterProductId(c.model, F::DfuMode), c.dfu);
    }
    // The early Pelling shows the family's DFU ids with its bcdDevice and reads back as itself.
    const auto& early = PRINTER_EARLY_PELLING;
    // Round trip: the id of each DFU face of the early Pelling's idsOf family, read back with its
    // bcdDevice, must give its model.
    for (F face : {F::DfuRunTime, F::DfuMode})
        EXPECT_EQ(PrinterProductModel(PrinterProductId(early.idsOf, face), early.bcdDevice), early.model);
}

}  // namespace
