// Flash Erase and Erase User Settings on the fake driver: the command block's bytes, what the
// printer is sent, the one line each failure ends with, the manifestation follow-up by the
// printer's attributes, and the busy lamp around the buttons' worker.
#include "tests/workflows/workflow_fixture.h"
#include "workflows/erase_flash.h"

namespace dfutest {
namespace {

// Independent of the product's checksum code: Adler-32 with both sums starting at 0.
std::array<BYTE, 4> HeaderCheck(const BYTE* p, std::size_t n)
{
    // The bytes are summed into a and the running a into b, each kept below 65521 so neither
    // overflows 32 bits; for bytes {1, 2}, a goes 1 then 3 and b goes 1 then 4, giving 0x00040003.
    std::uint32_t a = 0, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    const std::uint32_t v = (b << 16) | a;
    // The value is returned low byte first, so 0x00040003 becomes {0x03, 0x00, 0x04, 0x00}.
    return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
}

TEST(EraseCommandBlock, BytesFollowTheLayoutForBothKinds)
{
    struct Case {
        bool userSettings;
        std::array<BYTE, 4> target;
        std::array<BYTE, 4> check;  // worked out by hand from the bytes before it
    } cases[] = {
        {false, {0xC0, 0x07, 0x01, 0x00}, {0x1E, 0x06, 0x3A, 0x8E}},
        {true, {0xC0, 0x07, 0x0B, 0x00}, {0x28, 0x06, 0xC6, 0x8E}},
    };
    // The expected block is 12 fixed bytes, the 4 target bytes, 12 zero bytes and the 4-byte check
    // over those 28 bytes: 32 bytes in all, the length the later tests expect of the first DNLOAD.
    for (const auto& c : cases) {
        const EraseCommandBlock b = BuildEraseCommandBlock(c.userSettings);
        std::vector<BYTE> expected = {0xC0, 0xDE, 0xFA, 0xDE, 0xA9, 0x01, 0x01, 0x00, 'K', 'E', 'R', 'S'};
        expected.insert(expected.end(), c.target.begin(), c.target.end());
        expected.insert(expected.end(), 12, 0);
        // The hand-worked check is tested against the independent sum before it is appended, so a
        // wrong table entry fails here and is not blamed on the builder.
        EXPECT_EQ(HeaderCheck(expected.data(), expected.size()), c.check);
        expected.insert(expected.end(), c.check.begin(), c.check.end());
        EXPECT_EQ(std::vector<BYTE>(b.begin(), b.end()), expected) << "user settings " << c.userSettings;
    }
}

class EraseFlash : public WorkflowFixture {
protected:
    // The reference is bound to the fixture's engine when the fixture is built, before SetUp runs.
    CEraseFlash& erase = engine.Erase();

    void SetUp() override
    {
        WorkflowFixture::SetUp();
        // The erase is driven as the Pelling upgrade drives it, so the model code must name
        // Pelling before each test.
        state.m_nModelCode = static_cast<int>(PrinterModel::Pelling);
    }
    void TearDown() override
    {
        // The erase is stopped first, while the base fixture's fakes it may still use are in
        // place.
        erase.Stop();
        WorkflowFixture::TearDown();
    }
    // The attributes go into the DFU functional descriptor and decide how manifestation is
    // followed up; the interface string is what the boot loader test changes.
    static FakeDevice PellingDfu(BYTE attributes = 0x07, const std::string& iface = "Pelling DFU v10")
    {
        FakeDevice d;
        d.dd.idVendor = 0x3E2A;
        d.dd.idProduct = 0x0304;
        d.dd.bcdDevice = 1;
        d.interfaceString = iface;
        d.dfu.DfuFunctionalDescriptor.bmAttributes = attributes;
        return d;
    }
    // The erase on a worker, as the Pelling upgrade runs it; its result.
    bool Erase(bool userSettings)
    {
        state.m_bEraseUserSettings = userSettings ? 1 : 0;
        bool result = false;
        // result is captured by reference, which holds only because the worker is waited for and
        // closed before this returns.
        HANDLE h = platform::StartThread([&] {
            result = erase.EraseFlash();
            return DWORD{0};
        });
        EXPECT_EQ(WaitReal(h, 60), WAIT_OBJECT_0);
        CloseHandle(h);
        return result;
    }
    // The requests after the command block: what manifestation asked of the printer.
    static std::vector<std::string> AfterBlock(const std::vector<Request>& log)
    {
        std::vector<std::string> ops;
        bool seen = false;
        for (const auto& r : log) {
            // Every request after the marking one is kept except CLOSE, with DNLOAD written as
            // value/length, so the zero-length block shows as "DNLOAD 1/0".
            if (seen && r.op != "CLOSE") ops.push_back(r.op + (r.op == "DNLOAD" ? " " + std::to_string(r.value) + "/" + std::to_string(r.length) : ""));
            // seen is set after the push, so the command block (DNLOAD value 0) is itself left
            // out.
            if (r.op == "DNLOAD" && r.value == 0) seen = true;
        }
        return ops;
    }
};

// Each case plugs a fresh device whose manifestation poll time-out is 700 ms, so the tolerant
// case's wait can be measured from the request times.
TEST_F(EraseFlash, SendsTheBlockThenTheZeroLengthBlockAndFollowsManifestationByAttributes)
{
    struct Case {
        BYTE attributes;
        bool userSettings;
        std::vector<std::string> after;
    } cases[] = {
        // Tolerant: back to dfuIDLE first, then the port is cycled.
        {0x07, false, {"GETSTATUS", "DNLOAD 1/0", "GETSTATE", "GETSTATUS", "GETSTATUS", "CYCLE"}},
        // Neither tolerant nor detaching by itself: cycled at once.
        {0x03, true, {"GETSTATUS", "DNLOAD 1/0", "GETSTATE", "GETSTATUS", "CYCLE"}},
        // Detaches by itself: left alone.
        {0x0B, false, {"GETSTATUS", "DNLOAD 1/0", "GETSTATE", "GETSTATUS"}},
    };
    for (const auto& c : cases) {
        FakeDevice& dev = Plug(PellingDfu(c.attributes));
        dev.manifestTimeout = 700;
        // The trace is cleared so that the comparison below covers this case's lines alone.
        panel.ClearTrace();
        EXPECT_TRUE(Erase(c.userSettings));
        const EraseCommandBlock block = BuildEraseCommandBlock(c.userSettings);
        EXPECT_EQ(dev.received, std::vector<BYTE>(block.begin(), block.end()));
        EXPECT_EQ(AfterBlock(driver.Log(dev.path)), c.after) << int(c.attributes);
        const auto log = driver.Log(dev.path, "DNLOAD");
        // Exactly two DNLOADs are expected: the 32-byte command block and the zero-length block.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].length, 32u);
        // The manifestation's poll time-out is waited once before the follow-up, once after the success line.
        const auto statuses = driver.Log(dev.path, "GETSTATUS");
        // Only a manifestation-tolerant printer is polled again after the wait, so only there must
        // the last two GETSTATUS times lie at least 700 ms apart.
        if (c.attributes & DFU_ATTR_BIT_MANIFESTATION_TOLERANT) {
            EXPECT_GE(statuses.back().atMs - statuses[statuses.size() - 2].atMs, 700u);
        }
        const auto kind = c.userSettings ? std::string("User Settings") : std::string("serial flash");
        EXPECT_EQ(panel.Trace(),
                  (std::vector<std::string>{c.userSettings ? "Starting User Settings Erase..." : "Starting Serial Flash Erase...",
                                            c.userSettings ? "Sending Erase User Settings command, this might take a minute..."
                                                           : "Sending Flash Erase command, this might take a minute...",
                                            "Successfully erased " + kind + "..."}));
        // Whatever the manifestation path, the erase must leave no device handle open.
        EXPECT_EQ(driver.OpenHandles(), 0);
        Unplug(dev.path);
    }
}

TEST_F(EraseFlash, EachFailureEndsWithItsOwnLineAndFalse)
{
    using Setup = std::function<void(FakeDevice&)>;
    struct Case {
        const char* name;
        Setup setup;
        std::string line;
    } cases[] = {
        {"dfuIDLE not reached", [](FakeDevice& d) { d.stall["GETSTATE"] = 100; },
         "Cannot get dfuIDLE state from printer, aborting operation..."},
        {"open fails", [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "GETSTATE") d.present = false; }; },
         "Device not present"},
        {"block refused", [](FakeDevice& d) { d.stall["DNLOAD"] = 1; }, "Error sending command!"},
        {"status poll fails", [](FakeDevice& d) { d.stall["GETSTATUS"] = 1; }, "Error polling printer for status"},
        {"zero-length block refused",
         [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "GETSTATUS") d.stall["DNLOAD"] = 1; }; },
         "Error sending 0-lenght packet!"},
        {"state unreadable",
         [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "DNLOAD" && r.length == 0) d.stall["GETSTATE"] = 1; }; },
         "Failed to get state"},
        {"wrong state after it",
         [](FakeDevice& d) { d.stateScript = {DFU_STATE_dfuIDLE, DFU_STATE_dfuDNLOAD_IDLE}; },
         "Expected state (dfuMANIFEST_SYNC) but got state (Device is processing a download operation. Expecting DFU_DNLOAD requests.)."},
        {"status unreadable",
         [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "DNLOAD" && r.length == 0) d.stall["GETSTATUS"] = 1; }; },
         "Failed to get status"},
        {"wrong status",
         [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "DNLOAD" && r.length == 0) d.status = DFU_STATUS_errWRITE; }; },
         "Invalid Status (Device is unable to write memory.)"},
        {"not manifesting",
         [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "GETSTATE" && d.state == DFU_STATE_dfuMANIFEST_SYNC) d.state = DFU_STATE_dfuIDLE; }; },
         "invalid Status (No error condition is present.)"},
        {"tolerant printer not back in dfuIDLE",
         [](FakeDevice& d) {
             d.onRequest = [&d](const Request& r) {
                 // The printer reports itself tolerant until it is polled in dfuMANIFEST, then
                 // clears the manifestation-tolerant bit, so it never returns to dfuIDLE and the
                 // erase ends on the state line.
                 if (r.op == "GETSTATUS" && d.state == DFU_STATE_dfuMANIFEST) d.dfu.DfuFunctionalDescriptor.bmAttributes = 0x03;
             };
         },
         "Invalid State (Device has programmed its memories and is waiting for a USB reset or a power on reset.)"},
    };
    for (const auto& c : cases) {
        FakeDevice& dev = Plug(PellingDfu());
        {
            // The hooks reach the driver's own record of the device.
            std::lock_guard lock(driver.Lock());
            // Each setup captures the plugged device by reference; its hooks run from inside the
            // driver's request handling.
            c.setup(dev);
        }
        panel.ClearTrace();
        EXPECT_FALSE(Erase(false)) << c.name;
        EXPECT_EQ(panel.Trace().back(), c.line) << c.name;
        EXPECT_FALSE(panel.Traced("Successfully erased serial flash...")) << c.name;
        // No failure may go on to cycle the port.
        EXPECT_TRUE(driver.Log(dev.path, "CYCLE").empty()) << c.name;
        EXPECT_EQ(driver.OpenHandles(), 0) << c.name;
        {
            std::lock_guard lock(driver.Lock());
            // The hook refers to dev by reference, so it is cleared before the device is
            // unplugged.
            dev.onRequest = nullptr;
        }
        Unplug(dev.path);
    }
}

// With no device plugged in, every attempt fails; at about a second of scaled time each, sixty
// attempts take at least 60000 ms.
TEST_F(EraseFlash, GivesUpAfterSixtyAttemptsWithoutAPrinter)
{
    const auto start = platform::ScaledNowMs();
    EXPECT_FALSE(Erase(true));
    EXPECT_GE(platform::ScaledNowMs() - start, 60000u);
    EXPECT_EQ(panel.Trace(), (std::vector<std::string>{"Starting User Settings Erase...", "Unable to find a printer attached..."}));
}

TEST_F(EraseFlash, BootLoaderSkipsOnlyTheUserSettingsErase)
{
    FakeDevice& dev = Plug(PellingDfu(0x07, "Pelling BOOT v02"));
    // On a BOOT interface the user settings erase reports success without sending anything.
    EXPECT_TRUE(Erase(true));
    EXPECT_EQ(panel.Trace().back(), "Printer running BOOT code, skipping flash erase...");
    EXPECT_TRUE(driver.Log(dev.path, "DNLOAD").empty());
    panel.ClearTrace();
    EXPECT_TRUE(Erase(false));
    // The log holds only the flash erase's two requests, since the skipped erase sent none.
    EXPECT_EQ(driver.Log(dev.path, "DNLOAD").size(), 2u);
    EXPECT_EQ(panel.Trace().back(), "Successfully erased serial flash...");
}

TEST_F(EraseFlash, ButtonsSetTheKindAndRunOnAWorkerWithTheLamp)
{
    FakeDevice& dev = Plug(PellingDfu());
    // Each button starts the erase on a worker, and WaitAll waits for it to end.
    erase.OnEraseUserSettings();
    erase.WaitAll();
    EXPECT_EQ(state.m_bEraseFromButton, 1);
    EXPECT_TRUE(panel.Traced("Successfully erased User Settings..."));
    erase.OnFlashErase();
    erase.WaitAll();
    EXPECT_TRUE(panel.Traced("Successfully erased serial flash..."));
    const EraseCommandBlock flash = BuildEraseCommandBlock(false);
    // dev.received accumulates across erases, so the flash block must be its last 32 bytes.
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), dev.received.end() - 32));
    // A failed erase from a button says so in the trace only.
    dev.stall["DNLOAD"] = 1;
    erase.OnFlashErase();
    erase.WaitAll();
    EXPECT_EQ(panel.Trace().back(), "Error sending command!");
    // A failed erase from a button shows no message box.
    EXPECT_TRUE(panel.Prompts().empty());
    // Each of the three presses, the failed one included, lights the lamp once and turns it off
    // once.
    EXPECT_EQ(panel.Events(), (std::vector<std::string>{"lamp on", "lamp off", "lamp on", "lamp off", "lamp on", "lamp off"}));
}

}  // namespace
}  // namespace dfutest
