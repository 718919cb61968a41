// Where the printer is (the six modes) and whether its images are current.
#include "tests/workflows/workflow_fixture.h"

namespace dfutest {
namespace {

// Uses the workflow fixture's fake SPC state, mode finder, version checker, BSP helper and panel
// against plugged fake devices.
class PrinterMode : public WorkflowFixture {};

TEST_F(PrinterMode, SixModesFromTheSpcStateOrTheListedDevice)
{
    Plug(RunTime());
    Plug(TarrowDfu("Tarrow BOOT v01"));
    Plug(TarrowDfu("Tarrow DFU v08"));
    Plug(TarrowDfu("Tarrow dfu boot v08"));
    // Finds a listed record by its interface string; a missing one fails the test and yields null.
    auto byString = [this](const char* text) -> DEVICEINFO* {
        for (auto& r : table.ListedRecords())
            if (r->m_strInterface == text) return r.get();
        ADD_FAILURE() << "no record for " << text;
        return nullptr;
    };
    DEVICEINFO* boot = byString("Tarrow BOOT v01");
    struct Case {
        const char* name;
        bool spcPresent;
        DWORD spcState;
        const char* config;
        DEVICEINFO* device;
        PrinterModel model;
        DeviceMode expected;
    } cases[] = {
        // With an SPC printer attached the record passed in is not looked at.
        {"spc run time", true, 0, "Tarrow R1.20 2011-03-14", boot, PrinterModel::Tarrow, DeviceMode::SpcApp},
        {"spc boot loader", true, 2, "Tarrow 2009-12-18", boot, PrinterModel::Tarrow, DeviceMode::SpcBoot},
        {"spc bsp", true, 2, "Tarrow BSP 2010-04-27", nullptr, PrinterModel::Tarrow, DeviceMode::SpcBsp},
        {"spc detaching", true, 1, "Tarrow BSP 2010-04-27", boot, PrinterModel::Tarrow, DeviceMode::NoMode},
        {"nothing", false, 0, "", nullptr, PrinterModel::Tarrow, DeviceMode::NoMode},
        {"run-time face", false, 0, "", byString("Pelling RUN v2.10"), PrinterModel::Tarrow, DeviceMode::DfuApp},
        {"tarrow boot: capital B", false, 0, "", boot, PrinterModel::Tarrow, DeviceMode::DfuBoot},
        {"tarrow bsp", false, 0, "", byString("Tarrow DFU v08"), PrinterModel::Tarrow, DeviceMode::DfuBsp},
        {"lower-case b is no boot loader", false, 0, "", byString("Tarrow dfu boot v08"), PrinterModel::Tarrow, DeviceMode::DfuBsp},
        {"boot string on a Pelling", false, 0, "", boot, PrinterModel::Pelling, DeviceMode::DfuBsp},
    };
    // With a present printer, state 1 gives no mode, state 0 the app mode, and state 2 boot or BSP
    // by the configuration date.
    for (const auto& c : cases) {
        // All four inputs are set on every pass so no row inherits the previous row's state.
        spc.present = c.spcPresent;
        spc.state = c.spcState;
        spc.config = c.config;
        state.m_nModelCode = static_cast<int>(c.model);
        EXPECT_EQ(mode.DetermineDeviceMode(c.device), c.expected) << c.name;
    }
}

TEST(ImageVersions, SpcBspDateAndDfuBspVersion)
{
    const struct {
        const char* config;
        bool current;
    } dates[] = {
        {"Tarrow BSP 2010-04-26", false}, {"Tarrow BSP 2010-04-27", true}, {"R4 2011-01-02 build", true},
        {"Tarrow 2009-12-18", false},     {"no date at all", false},       {"Tarrow 2010-4-27", false},
        {"-04-27", false},                {"Tarrow 2010-13-01", false},    {"", false},
    };
    // Current means a four-digit year, two-digit month from 01 to 12 and two-digit day, anywhere
    // in the string, on or after 2010-04-27; an unpadded month or month 13 fails.
    for (const auto& d : dates) EXPECT_EQ(IsSpcBspDateCurrent(d.config), d.current) << d.config;

    const struct {
        const char* iface;
        bool current;
        const char* digits;
    } versions[] = {
        {"Tarrow DFU v08", false, "08"}, {"Tarrow DFU v09", true, "09"}, {"Tarrow DFU v10", true, "10"},
        {"Tarrow DFU V10", false, ""},   {"Tarrow DFU v", false, ""},    {"Tarrow DFU vx9", false, "x9"},
    };
    // Whatever follows a lower-case v comes back as digits even when not numeric; an upper-case V
    // yields none, and only 09 and above count as current.
    for (const auto& v : versions) {
        CString digits;
        EXPECT_EQ(IsDfuBspVersionCurrent(v.iface, digits), v.current) << v.iface;
        EXPECT_EQ(digits, v.digits) << v.iface;
    }
}

TEST_F(PrinterMode, IsImageCurrentReadsWhatTheModeSays)
{
    Plug(TarrowDfu("Tarrow DFU v09"));
    DEVICEINFO* bsp = view.RowRecord(0);
    CString text;
    // In DFU BSP mode the record's interface version is checked and its digits returned.
    EXPECT_TRUE(versions.IsImageCurrent(DeviceMode::DfuBsp, bsp, text));
    EXPECT_EQ(text, "09");
    spc.config = "Tarrow BSP 2010-04-26";
    // In SPC BSP mode the whole configuration string is checked and returned.
    EXPECT_FALSE(versions.IsImageCurrent(DeviceMode::SpcBsp, bsp, text));
    EXPECT_EQ(text, "Tarrow BSP 2010-04-26");
    // Every other mode is never current and clears the text.
    for (DeviceMode m : {DeviceMode::SpcBoot, DeviceMode::SpcApp, DeviceMode::DfuBoot, DeviceMode::DfuApp, DeviceMode::NoMode}) {
        EXPECT_FALSE(versions.IsImageCurrent(m, bsp, text));
        EXPECT_TRUE(text.IsEmpty());
    }
}

TEST_F(PrinterMode, VersionBoxesShowWhatTheDeviceSaysNow)
{
    FakeDevice& d = Plug(TarrowDfu("Tarrow BOOT v01"));
    // Read from the device, not the record: the record still holds the string of the arrival.
    d.interfaceString = "Tarrow BOOT v02";
    panel.ClearTrace();
    // The device's present string fills the boot box and is traced once.
    EXPECT_TRUE(versions.ShowBootVersion());
    EXPECT_EQ(panel.Field("boot"), "Tarrow BOOT v02");
    EXPECT_EQ(panel.Trace(), std::vector<std::string>{"Tarrow BOOT v02"});
    EXPECT_TRUE(versions.ShowBspVersion());  // not in BSP mode: nothing to show, still true
    EXPECT_EQ(panel.Field("bsp"), "");

    spc.present = true;
    spc.state = 2;
    spc.config = "Tarrow BSP 2010-04-27 build 1234567";
    // With the SPC printer in state 2 boot is not shown and false returned, while the BSP box gets
    // the configuration cut after its date.
    EXPECT_FALSE(versions.ShowBootVersion());
    EXPECT_TRUE(versions.ShowBspVersion());
    EXPECT_EQ(panel.Field("bsp"), "Tarrow BSP 2010-04-27");
}

// Bringing a DFU-mode printer to dfuIDLE fails in one of two ways, each told once: a printer that
// cannot be opened says "Device Not Present", one that never reaches dfuIDLE that it cannot be
// brought back.
TEST_F(PrinterMode, ABspModePrinterThatCannotBeBroughtToIdleIsToldOnce)
{
    struct Case {
        const char* name;
        bool present;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"gone from the bus", false, {"Device Not Present"}},
        {"stuck in dfuDNLOAD-IDLE", true, {"Cannot get printer back to dfuIDLE!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice d = TarrowDfu("Tarrow DFU v10");
        d.state = DFU_STATE_dfuDNLOAD_IDLE;
        // Six scripted dfuDNLOAD-IDLE states keep the printer out of dfuIDLE through every
        // attempt.
        d.stateScript = std::deque<BYTE>(6, DFU_STATE_dfuDNLOAD_IDLE);
        FakeDevice& dev = Plug(d);
        // Marking the device absent makes opening it fail, the first of the two failure paths.
        if (!c.present) driver.SetPresent(dev.path, false);
        // Only prompts shown after this point are compared, so those of earlier rows do not count.
        const std::size_t before = panel.Prompts().size();
        EXPECT_FALSE(bsp.BringToBspMode(DeviceMode::DfuBsp));
        const auto texts = panel.PromptTexts();
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(before), texts.end()), c.boxes);
        // Unplugged so the next row starts with only its own device.
        Unplug(dev.path);
    }
}

}  // namespace
}  // namespace dfutest
