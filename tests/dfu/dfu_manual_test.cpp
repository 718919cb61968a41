// The manual commands: the DETACH time-out, the selected-device loops, the boxes they fill, the
// dumps and Abort on a running download.
#include "dfu/dfu_manual.h"
#include "tests/support/engine_fixture.h"
#include "platform/ui/prompter.h"
#include "platform/win/thread.h"

namespace dfutest {
namespace {

class DfuManual : public EngineFixture {
protected:
    // The commands object is built on the fixture's ctx, so it acts on the same fake driver,
    // device table, view and panel that the assertions read.
    CDfuManualCommands manual{ctx};
    // Plugs three fake devices named D0 to D2 with the will-detach attribute, refreshes the list
    // so they become rows 0 to 2, and returns their paths in plug order.
    std::vector<std::string> PlugThree()
    {
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i) {
            FakeDevice d;
            d.path = "\\\\?\\dev#" + std::to_string(i);
            d.name = "D" + std::to_string(i);
            d.dfu.DfuFunctionalDescriptor.bmAttributes |= DFU_ATTR_BIT_WILL_DETACH;
            paths.push_back(Plug(d).path);
        }
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(table.RefreshDeviceList());
        return paths;
    }
};

TEST_F(DfuManual, DetachTimeOutIsClampedOrZero)
{
    const auto paths = PlugThree();
    // Each case gives the typed box text, the time-out the DETACH must carry and the box text
    // afterwards: 70000 is clamped to 65535 and written back, non-numeric text sends 0 but stays
    // as typed, and 65535 is kept as the upper bound.
    struct Case {
        const char* box;
        unsigned sent;
        const char* boxAfter;
    } cases[] = {{"70000", 65535, "65535"}, {"abc", 0, "abc"}, {"1500", 1500, "1500"}, {"65535", 65535, "65535"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        panel.SetField("detach", c.box);
        view.Select(0);
        manual.OnDetach();
        const auto detaches = driver.Log(paths[0], "DETACH");
        ASSERT_FALSE(detaches.empty());
        // Only the last DETACH is compared, because the log also holds the requests of earlier
        // cases.
        EXPECT_EQ(detaches.back().value, c.sent);
        EXPECT_EQ(panel.Field("detach"), c.boxAfter);
        EXPECT_TRUE(driver.Log(paths[1], "DETACH").empty());  // only the selected row
    }
    EXPECT_TRUE(panel.Traced("Detaching Device D0"));
    // Devices with will-detach get only the DETACH request and no port cycle.
    EXPECT_TRUE(driver.Log(paths[0], "CYCLE").empty());  // the device detaches itself

    // A device that will not detach by itself gets its port cycled.
    driver.Device(paths[2]).dfu.DfuFunctionalDescriptor.bmAttributes = DFU_ATTR_BIT_CAN_DNLOAD;
    ASSERT_TRUE(table.RefreshDeviceList());
    view.Select(2);
    manual.OnDetach();
    // Without will-detach, the same command cycles the port, exactly once.
    EXPECT_EQ(driver.Log(paths[2], "CYCLE").size(), 1u);
}

TEST_F(DfuManual, CyclePortStopsAtTheFirstDeviceThatCannotBeOpened)
{
    const auto paths = PlugThree();
    // D1 goes away before the command, so opening it fails partway through the list.
    driver.SetPresent(paths[1], false);
    manual.OnCyclePort();  // nothing selected: every device, in list order
    EXPECT_EQ(driver.Log(paths[0], "CYCLE").size(), 1u);
    // D2 is never reached: the loop stops at D1 instead of skipping it.
    EXPECT_TRUE(driver.Log(paths[2], "CYCLE").empty());
    EXPECT_EQ(panel.Prompts().size(), 1u);
    EXPECT_EQ(panel.Prompts()[0].text, "Device Not Present");
    const auto trace = panel.Trace();
    // Counted rather than searched for, so a repeated trace line for D0 would fail the test.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), std::string("Cycling Device D0")), 1);
    // Both the handle used for D0 and the failed attempt on D1 must leave nothing open.
    EXPECT_EQ(driver.OpenHandles(), 0);
}

TEST_F(DfuManual, StateAndStatusBoxes)
{
    const auto paths = PlugThree();
    // These commands take their device from the combo box, not from the list view.
    view.ComboSelect(1);
    driver.Device(paths[1]).state = DFU_STATE_dfuERROR;
    manual.OnGetState();
    // The state is shown as two lowercase hex digits; dfuERROR appears as 0x0a.
    EXPECT_EQ(panel.Field("state"), "0x0a");
    manual.OnGetStatus();
    EXPECT_EQ(panel.Field("status"), "0x00");

    panel.SetField("status", "keep");
    // The next GETSTATUS on device 1 stalls once.
    driver.Device(paths[1]).stall["GETSTATUS"] = 1;
    manual.OnGetStatus();
    EXPECT_EQ(panel.Field("status"), "keep");  // a failed GETSTATUS leaves the box alone

    // Clear status empties both boxes and returns the device to dfuIDLE.
    manual.OnClearStatus();
    EXPECT_EQ(panel.Field("state"), "");
    EXPECT_EQ(panel.Field("status"), "");
    EXPECT_EQ(driver.Device(paths[1]).state, DFU_STATE_dfuIDLE);
    // Equal log sizes for devices 0 and 2 show that neither received a request from these
    // commands.
    EXPECT_TRUE(driver.Log(paths[0]).size() == driver.Log(paths[2]).size());  // the others untouched

    // Index -1 means no selection; the command reports "Device Not Present" and opens nothing.
    view.ComboSelect(-1);
    manual.OnGetState();
    EXPECT_EQ(panel.Prompts().back().text, "Device Not Present");
    EXPECT_EQ(driver.OpenHandles(), 0);
}

// A printer that leaves between the open and the request: each command says once that it is not
// present, dumps nothing and shows no "Stalled" box; a device that stalls still gets its box.
TEST_F(DfuManual, CommandsOnAPrinterThatLeftSayItIsNotPresent)
{
    const auto paths = PlugThree();
    struct Case {
        const char* name;
        std::function<void()> command;
    } cases[] = {
        {"device descriptor", [&] { manual.OnDeviceDescriptor(); }},
        {"config descriptor", [&] { manual.OnConfigDescriptor(); }},
        {"DFU descriptor", [&] { manual.OnDfuDescriptor(); }},
        {"interface descriptor", [&] { manual.OnInterfaceDescriptor(); }},
        {"driver version", [&] { manual.OnDriverVersion(); }},
        {"get state", [&] { manual.OnGetState(); }},
        {"get status", [&] { manual.OnGetStatus(); }},
        {"clear status", [&] { manual.OnClearStatus(); }},
        {"string descriptors", [&] { manual.OnStringDescriptor(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.Device(paths[0]).present = true;  // back for the next command, and leaving again at its open
        // With leavesOnOpen the open succeeds, but the device is gone for the request that follows
        // it.
        driver.Device(paths[0]).leavesOnOpen = true;
        view.ComboSelect(0);
        panel.ClearTrace();
        panel.SetField("state", "keep");
        panel.SetField("status", "keep");
        // The prompt count is recorded and the trace and boxes reset per case, so each command is
        // judged only on what it adds.
        const std::size_t before = panel.Prompts().size();
        c.command();
        const auto prompts = panel.Prompts();
        // Exactly one prompt per command; a second prompt would mean the failure was reported
        // twice.
        ASSERT_EQ(prompts.size(), before + 1);
        EXPECT_EQ(prompts.back().text, "Device Not Present");
        const auto trace = panel.Trace();
        // Only the string dump may have printed its header; any other line fails the test. The
        // streamed front() is evaluated only on failure, when the trace is non-empty.
        EXPECT_TRUE(trace.empty() || trace == std::vector<std::string>{"String Descriptors:"}) << trace.front();
        EXPECT_EQ(panel.Field("state"), "keep");
        EXPECT_EQ(panel.Field("status"), "keep");
        EXPECT_EQ(driver.OpenHandles(), 0);
    }
    driver.Device(paths[0]).leavesOnOpen = false;
    driver.Device(paths[0]).present = true;
    // The device now stays present, so a stalled request takes the stall path instead of the
    // not-present one.
    driver.Device(paths[0]).stall["DEVICEDESC"] = 1;
    panel.ClearTrace();
    manual.OnDeviceDescriptor();
    EXPECT_EQ(panel.Prompts().back().text, "Command Get Device Descriptor Stalled.");
    // A stall shows its box but dumps nothing.
    EXPECT_TRUE(panel.Trace().empty());
}

TEST_F(DfuManual, DumpsUseTheirExactLines)
{
    PlugThree();
    view.ComboSelect(0);
    panel.ClearTrace();
    manual.OnDeviceDescriptor();
    // The whole dump is pinned line by line, because some fields print in decimal and others in
    // hex without leading zeros.
    EXPECT_EQ(panel.Trace(), (std::vector<std::string>{
                                 "Device Descriptor:", "bLength: 18", "bDescriptorType: 1", "bcdUSB: 512", "bDeviceClass: 0",
                                 "bDeviceSubClass: 0", "bDeviceProtocol: 0", "bMaxPacketSize0: 64", "idVendor: 0xa5c",
                                 "idProduct: 0x304", "bcdDevice: 3", "iManufacturer: 0x1", "iProduct: 0x2", "iSerialNumber: 0x3",
                                 "bNumConfigurations: 1"}));
    panel.ClearTrace();
    manual.OnDfuDescriptor();
    const auto dfu = panel.Trace();
    // The DFU dump has 17 lines, with the functional-descriptor header at index 10; only that
    // header and the last four fields are pinned.
    ASSERT_EQ(dfu.size(), 17u);
    EXPECT_EQ(dfu[10], "DFU Functional Descriptor:");
    EXPECT_EQ(dfu[13], "bmAttributes: 0xf");
    EXPECT_EQ(dfu[14], "wDetachTimeOut: 0x3e8");
    EXPECT_EQ(dfu[15], "wTransfertSize: 256");
    EXPECT_EQ(dfu[16], "bcdDFUVersion: 0x110");
    panel.ClearTrace();
    manual.OnDriverVersion();
    EXPECT_EQ(panel.Trace(), std::vector<std::string>{"MajorVersion.MinorVersion.BuildVersion: 1.1.49"});
}

TEST_F(DfuManual, StringDumpAsksForEveryIndexEvenZero)
{
    FakeDevice d;
    // A serial-number index of 0 still gets a request of its own.
    d.dd.iSerialNumber = 0;
    d.interfaceString = "Pelling BSP v09";
    const std::string path = Plug(d).path;
    ASSERT_TRUE(table.RefreshDeviceList());
    panel.ClearTrace();
    manual.OnStringDescriptor();
    const auto trace = panel.Trace();
    // Header, then one line per string: the interface string first (index 4) and the serial number
    // last.
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[0], "String Descriptors:");
    EXPECT_EQ(trace[1], "Interface String (4): Pelling BSP v09");
    // Index 0 gets no special case; the bytes the device returns for it are printed raw.
    EXPECT_EQ(trace[4], std::string("SerialNumber (0): \x09\x04"));
    const auto strings = driver.Log(path, "STRING");
    ASSERT_GE(strings.size(), 2u);
    EXPECT_EQ(strings.back().value, 0u);
    // The last STRING request is the serial number's, at index 0, asking for 150 bytes.
    EXPECT_EQ(strings.back().length, 150u);
}

TEST_F(DfuManual, AbortEndsARunningDownload)
{
    FakeDevice d;
    d.name = "ABORTME";
    // A manual-reset event, set when the download reaches the blocking request, so that Abort is
    // sent only while a download is known to be in flight.
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The hook runs on the download's thread and blocks forever on the DNLOAD whose value is 1, so
    // the download can only end through Abort.
    d.onRequest = [reached](const Request& r) {
        if (r.op == "DNLOAD" && r.value == 1) {
            SetEvent(reached);
            Sleep(INFINITE);  // the worker sits here until it is cancelled
        }
    };
    const std::string path = Plug(d).path;
    ASSERT_TRUE(table.RefreshDeviceList());
    std::atomic<int> result{-1};
    const std::string file = WriteDfuFile("f.dfu", Pattern(4000));
    // The download blocks, so it runs on its own thread; result stays -1 until it returns, then
    // holds 1 for success or 0 for failure.
    HANDLE t = platform::StartThread([&] {
        result = download.StartDfuDownload(file.c_str()) ? 1 : 0;
        return DWORD{0};
    });
    ASSERT_EQ(WaitReal(reached), WAIT_OBJECT_0);
    manual.OnAbort();
    // The thread returning at all shows that Abort broke the blocked request.
    ASSERT_EQ(WaitReal(t), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(reached);
    // Workers the download started are joined before the shared state is inspected.
    ctx.workers.WaitAll();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(panel.Traced("Aborting Device ABORTME"));
    EXPECT_EQ(driver.Log(path, "ABORT").size(), 1u);
    // An aborted download ends without the download error line.
    EXPECT_FALSE(panel.Traced("Error in Download!"));
    // After an abort, no worker, running download, loaded image or open handle is left behind.
    EXPECT_EQ(Record(0)->m_hWorker, nullptr);
    EXPECT_EQ(state.m_nDownloadsRunning, 0u);
    EXPECT_EQ(ctx.images.Count(), 0u);
    EXPECT_EQ(driver.OpenHandles(), 0);
}

}  // namespace
}  // namespace dfutest
