// The request layer: result codes, clamped state and status values, and the exact words shown
// when a request fails.
#include "tests/support/engine_fixture.h"
#include "platform/ui/prompter.h"

namespace dfutest {
namespace {

// Each test starts with one default fake device plugged and opened, dev pointing at it and h
// holding its handle; TearDown closes h and requires that no handle stays open.
class DfuRequests : public EngineFixture {
protected:
    FakeDevice* dev = nullptr;
    HANDLE h = INVALID_HANDLE_VALUE;
    void SetUp() override
    {
        EngineFixture::SetUp();
        dev = &Plug(FakeDevice{});
        ASSERT_EQ(requests.OpenDfuDevice(dev->path.c_str(), h), DFU_RESULT_OK);
    }
    void TearDown() override
    {
        requests.CloseDfuDevice(h);
        EXPECT_EQ(driver.OpenHandles(), 0);
        EngineFixture::TearDown();
    }
};

// State values of 11 and up map to the invalid-state text; status values of 16 and up map to the
// invalid-status text.
TEST(DfuVocabulary, TextsClampToTheCatchAll)
{
    EXPECT_STREQ(DfuStateText(2), "Device is operating in the DFU mode and is waiting for request.");
    EXPECT_STREQ(DfuStateText(11), "Received Invalid state from device.");
    EXPECT_STREQ(DfuStateText(200), "Received Invalid state from device.");
    EXPECT_STREQ(DfuStatusText(15), "Device stalled an unexpected request.");
    EXPECT_STREQ(DfuStatusText(16), "Received Invalid status from device.");
    EXPECT_STREQ(DfuStatusText(0xFF), "Received Invalid status from device.");
    EXPECT_EQ(DfuUnexpectedState(5), 0x1234501Fu);
}

TEST_F(DfuRequests, InvalidStateIsShownInHexAndClampedTo11)
{
    // The scripted GETSTATE answer 0x0C is beyond the valid states.
    dev->stateScript = {0x0C};
    UCHAR state = 0;
    // An out-of-range state returns DFU_RESULT_INVALID_CODE and stores 11, so later text lookups
    // land on the catch-all; the box shows the raw value in lowercase hex without a leading zero.
    EXPECT_EQ(requests.DfuGetState(h, state), DFU_RESULT_INVALID_CODE);
    EXPECT_EQ(state, 11);
    ASSERT_EQ(panel.Prompts().size(), 1u);
    EXPECT_EQ(panel.Prompts()[0].text, "Received invalid state (0xc) from device.\n");
    EXPECT_EQ(panel.Prompts()[0].caption, "Error");
    EXPECT_STREQ(DfuStateText(state), "Received Invalid state from device.");
}

TEST_F(DfuRequests, InvalidStatusIsClampedTo16AndOtherFieldsKept)
{
    dev->status = 0x20;
    dev->state = DFU_STATE_dfuERROR;
    DFUSTATUS s{};
    // An out-of-range status is clamped to 16, while bState from the same reply is kept as
    // received.
    EXPECT_EQ(requests.DfuGetStatus(h, s), DFU_RESULT_INVALID_CODE);
    EXPECT_EQ(s.bStatus, 16);
    EXPECT_EQ(s.bState, DFU_STATE_dfuERROR);
    ASSERT_EQ(panel.Prompts().size(), 1u);
    EXPECT_EQ(panel.Prompts()[0].text, "Received invalid status (0x20) from device.\n");
}

// Each failing request: its result and the one thing the user sees (or nothing).
struct StallCase {
    const char* op;
    std::function<DWORD(CDfuRequests&, HANDLE)> call;
    const char* box;    // message box text, or null
    const char* trace;  // trace line, or null
};

TEST_F(DfuRequests, StalledRequestsReturnZeroWithTheirOwnWords)
{
    // Six requests show an error box on a stall; GETSTATUS, CYCLE and DNLOAD fail without any
    // message.
    const StallCase cases[] = {
        {"CLRSTATUS", [](CDfuRequests& r, HANDLE h) { return r.DfuClearStatus(h); }, "Command Clear Status Stalled.", nullptr},
        {"ABORT", [](CDfuRequests& r, HANDLE h) { return r.DfuAbort(h); }, "Command ABort Stalled.", nullptr},
        {"DETACH", [](CDfuRequests& r, HANDLE h) { return r.DfuDetach(h, 10); }, "Command Detach Stalled.", nullptr},
        {"GETSTATE", [](CDfuRequests& r, HANDLE h) { UCHAR s; return r.DfuGetState(h, s); }, "Command Get State Stalled.", nullptr},
        {"DEVICEDESC", [](CDfuRequests& r, HANDLE h) { USB_DEVICE_DESCRIPTOR d; return r.DfuGetDeviceDescriptor(h, d); },
         "Command Get Device Descriptor Stalled.", nullptr},
        {"DFUDESC", [](CDfuRequests& r, HANDLE h) { _DFU_DESCRIPTORS d; return r.DfuGetDfuDescriptors(h, d); },
         "Command Get DFU Descriptors Stalled.", nullptr},
        {"GETSTATUS", [](CDfuRequests& r, HANDLE h) { DFUSTATUS s; return r.DfuGetStatus(h, s); }, nullptr, nullptr},
        {"CYCLE", [](CDfuRequests& r, HANDLE h) { return r.DfuCyclePort(h); }, nullptr, nullptr},
        {"DNLOAD", [](CDfuRequests& r, HANDLE h) { BYTE b[9] = {}; return r.DfuDownloadBlock(h, reinterpret_cast<DFU_TRANSFER_BUFFER*>(b), 9); }, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        panel.ClearTrace();
        const auto before = panel.Prompts().size();
        // The stall value is how many coming requests of that kind the fake stalls; 1 stalls only
        // this call.
        dev->stall[c.op] = 1;
        EXPECT_EQ(c.call(requests, h), 0u);
        const auto prompts = panel.Prompts();
        if (c.box) {
            ASSERT_EQ(prompts.size(), before + 1);
            EXPECT_EQ(prompts.back().text, c.box);
            EXPECT_EQ(prompts.back().caption, "Error");
            EXPECT_EQ(prompts.back().type, MB_OK);
        } else {
            EXPECT_EQ(prompts.size(), before);
        }
        // No failing request writes to the trace.
        EXPECT_TRUE(panel.Trace().empty());
    }
}

TEST_F(DfuRequests, StringDescriptorAsksTwice100msApartAndOnlyTheSecondCounts)
{
    platform::SetTimeScale(10);
    dev->stall["STRING"] = 1;  // the probe fails; it does not matter
    char text[51] = {};
    // With one stall, the 4-byte probe fails and the 50-byte request succeeds, so the call still
    // returns OK.
    EXPECT_EQ(requests.DfuGetStringDescriptor(h, 4, text, 50), DFU_RESULT_OK);
    EXPECT_STREQ(text, "Pelling BSP v09");
    const auto calls = driver.Log(dev->path, "STRING");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].length, 4u);
    EXPECT_EQ(calls[1].length, 50u);
    // The two requests are logged at least 100 ms apart.
    EXPECT_GE(calls[1].atMs - calls[0].atMs, 100u);

    // Two stalls make both requests fail; only then is a stall reported, as a trace line rather
    // than a box.
    dev->stall["STRING"] = 2;
    EXPECT_EQ(requests.DfuGetStringDescriptor(h, 4, text, 50), 0u);
    EXPECT_TRUE(panel.Traced("Command Get String Descriptor Stalled."));
}

// Once a session's first string request has woken the printer, a further string is asked once,
// at its full length, with no pause; its failure says nothing (the caller decides).
TEST_F(DfuRequests, FurtherStringIsAskedOnceWithoutProbeOrPause)
{
    char text[51] = {};
    // Earlier STRING requests are counted first, so only this call's requests are compared.
    const auto before = driver.Log(dev->path, "STRING").size();
    EXPECT_TRUE(requests.DfuGetFurtherStringDescriptor(h, 4, text, 50));
    EXPECT_STREQ(text, "Pelling BSP v09");
    const auto calls = driver.Log(dev->path, "STRING");
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().length, 50u);

    dev->stall["STRING"] = 1;
    // A stalled further request returns false with no trace line and is not retried: the log grows
    // by exactly one.
    EXPECT_FALSE(requests.DfuGetFurtherStringDescriptor(h, 4, text, 50));
    EXPECT_TRUE(panel.Trace().empty());
    EXPECT_EQ(driver.Log(dev->path, "STRING").size(), before + 2);
}

// The bare fixture is used, so no device is plugged or opened at the start.
TEST_F(EngineFixture, OpenSelectedDeviceNeedsAComboSelection)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    // With no device there is no selection; the open is refused and h stays invalid.
    EXPECT_EQ(requests.OpenSelectedDfuDevice(h), DFU_RESULT_NO_SELECTION);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(driver.OpenHandles(), 0);

    Plug(FakeDevice{});
    ASSERT_TRUE(table.RefreshDeviceList());
    // After a refresh with one device, the open succeeds without an explicit combo selection.
    ASSERT_EQ(requests.OpenSelectedDfuDevice(h), DFU_RESULT_OK);
    requests.CloseDfuDevice(h);
    driver.SetPresent(m_paths[0], false);
    // A device that has left the driver gives NOT_PRESENT, and h is left invalid.
    EXPECT_EQ(requests.OpenSelectedDfuDevice(h), DFU_RESULT_NOT_PRESENT);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace dfutest
