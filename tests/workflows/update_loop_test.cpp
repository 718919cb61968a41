// The update loop on the fake driver: the button's refusals, start and stop by caption, the
// counters the download engine advances, and the repetitions until a stop or a printer that does
// not come back.
#include <algorithm>

#include "platform/win/message_box.h"
#include "tests/workflows/workflow_fixture.h"
#include "workflows/update_loop.h"

namespace dfutest {
namespace {

// The panel hooks the way the window wires them: the engine's count and stop question go to
// the loop; the button's caption and look are remembered.
class LoopHooks : public FakeHooks {
public:
    bool IsLoopStopRequested() override { return loop->IsLoopStopRequested(); }
    void CountLoopResult(bool good) override { loop->CountLoopResult(good); }
    CString UpdateLoopCaption() override
    {
        std::lock_guard lock(m_lock);
        return caption.c_str();
    }
    void ShowUpdateLoopButton(const CString& text, bool isPushed) override
    {
        std::lock_guard lock(m_lock);
        caption = text.str();
        pushed = isPushed;
    }
    bool Pushed()
    {
        std::lock_guard lock(m_lock);
        return pushed;
    }
    CUpdateLoop* loop = nullptr;

private:
    std::mutex m_lock;
    std::string caption = UPDATE_LOOP_START_CAPTION;
    bool pushed = false;
};

class UpdateLoop : public WorkflowFixture {
protected:
    // The engine the loop drives reports to the loop's hooks.
    LoopHooks loopHooks;
    // Through the engine's panel, as the engine's own loop: its runs hear what the loop says.
    CDfuEngineContext loopCtx{state, ctx.panel, table, requests, loopHooks};
    CDfuDownloadEngine loopDownload{loopCtx};
    CDfuManualCommands loopManual{loopCtx};
    CPrinterMode loopMode{loopCtx, &spc};
    CPrinterWaits loopWaits{loopCtx, loopMode, loopManual};
    CBspMode loopBsp{loopCtx, loopMode, loopWaits, loopManual, loopDownload, &spc, [this] { return CString(m_dir.string()); }};
    CImageVersions loopVersions{loopCtx, loopMode, &spc, &spc};
    CAdvancedDownloads loopAdvanced{loopCtx, loopMode, loopWaits, loopBsp, loopVersions, loopManual, loopDownload, &spc,
                                    [this] { return CString(m_dir.string()); }, engine.Runs()};
    CUpdateLoop loop{loopCtx, loopMode, loopBsp, loopVersions, loopDownload, loopAdvanced, engine.Runs()};
    std::string m_app;

    void SetUp() override
    {
        WorkflowFixture::SetUp();
        loopHooks.loop = &loop;
        EngineState& st = state;
        st.m_bAdvanced = 1;
        st.m_nModelCode = static_cast<int>(PrinterModel::Pelling);
        m_app = WriteDfuFile("app.dfu", Pattern(800));
        st.m_strFilePath = m_app.c_str();
        st.m_strFileName = "app.dfu";
        st.m_strFileExt = "dfu";
        st.m_strFileTitle = "app";
    }
    void TearDown() override
    {
        loop.Stop();
        loopCtx.workers.JoinAll();
        WorkflowFixture::TearDown();
    }
    static FakeDevice PellingDfu()
    {
        FakeDevice d;
        d.dd.idVendor = 0x3E2A;
        d.dd.idProduct = 0x0304;
        d.dd.bcdDevice = 1;
        d.interfaceString = "Pelling DFU v10";
        d.dfu.DfuFunctionalDescriptor.wTransferSize = 64;
        return d;
    }
    // Waits (scaled clock) for a trace line.
    bool WaitTraced(const std::string& line, DWORD scaledMs = 600000)
    {
        const auto deadline = platform::ScaledNowMs() + scaledMs;
        while (!panel.Traced(line) && platform::ScaledNowMs() < deadline) Sleep(50);
        return panel.Traced(line);
    }
    int Count(const std::string& prefix)
    {
        int n = 0;
        for (const auto& l : panel.Trace()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(UpdateLoop, RefusesToStartWithoutAUsableFile)
{
    struct Case {
        std::string path;
        const char* box;
    } cases[] = {
        {"", "Please select a valid Firmware file before starting download."},
        {(m_dir / "gone.dfu").string(), "Upgrade file cannot be opened, please verify it exists and retry."},
    };
    for (const auto& c : cases) {
        state.m_strFilePath = c.path.c_str();
        const auto before = panel.Prompts().size();
        loop.OnUpdateLoop();
        ASSERT_EQ(panel.Prompts().size(), before + 1);
        EXPECT_EQ(panel.Prompts().back().text, c.box);
        EXPECT_EQ(panel.Prompts().back().caption, "Error");
        EXPECT_EQ(loopHooks.UpdateLoopCaption(), UPDATE_LOOP_START_CAPTION);
        EXPECT_FALSE(loopHooks.Pushed());
        EXPECT_EQ(state.m_bLoopRunning, 0);
    }
    loop.WaitAll();
    EXPECT_TRUE(panel.Trace().empty());
}

TEST_F(UpdateLoop, CountsShowOnlyWhileALoopRunsAndStopNeedsARunningLoop)
{
    EngineState& st = state;
    loop.CountLoopResult(true);
    EXPECT_EQ(panel.Field("loop"), "");
    st.m_bLoopRunning = 1;
    loop.CountLoopResult(true);
    loop.CountLoopResult(false);
    EXPECT_EQ(panel.Field("loop"), "Good: 2, Bad: 1");
    struct Case {
        BYTE running, stop;
        bool requested;
    } cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true}};
    for (const auto& c : cases) {
        st.m_bLoopRunning = c.running;
        st.m_bLoopStop = c.stop;
        EXPECT_EQ(loop.IsLoopStopRequested(), c.requested) << int(c.running) << int(c.stop);
    }
}

TEST_F(UpdateLoop, RepeatsUntilStoppedMidDownloadCountingEachDownload)
{
    FakeDevice d = PellingDfu();
    std::atomic<int> downloads{0};
    // Repetition 2's download is refused; repetition 3's is stopped by the button after its first block.
    d.onRequest = [&](const Request& r) {
        if (r.op == "CYCLE") state.m_bDfuDeviceArrived = 1;
        if (r.op == "DNLOAD" && r.value == 0 && r.length > 0 && ++downloads == 2) {
            state.m_bDfuDeviceArrived = 1;
            driver.Device(d.path).stall["GETSTATUS"] = 1;
        }
        if (r.op == "DNLOAD" && r.value == 1 && r.length > 0 && downloads == 3) loop.OnUpdateLoop();
    };
    d.path = "\\\\?\\usb#vid_3e2a&pid_0304#loop#{751b5747}";
    FakeDevice& dev = Plug(d);
    state.m_bDfuDeviceArrived = 1;
    panel.ClearTrace();
    loop.OnUpdateLoop();
    EXPECT_EQ(loopHooks.UpdateLoopCaption(), UPDATE_LOOP_STOP_CAPTION);
    EXPECT_TRUE(loopHooks.Pushed());
    ASSERT_TRUE(WaitTraced("Upgrade loop finished"));
    loop.WaitAll();
    EXPECT_EQ(loopHooks.UpdateLoopCaption(), UPDATE_LOOP_START_CAPTION);
    EXPECT_FALSE(loopHooks.Pushed());
    EXPECT_TRUE(panel.Traced("Starting download loop. repetition 3"));
    EXPECT_FALSE(panel.Traced("Starting download loop. repetition 4"));
    EXPECT_EQ(Count("Downloading: " + m_app), 3);
    const auto trace = panel.Trace();
    const auto stopped = std::find(trace.begin(), trace.end(), "Device " + dev.name + ": Upgrade loop stopped by user.");
    ASSERT_NE(stopped, trace.end());
    ASSERT_NE(stopped + 1, trace.end());
    EXPECT_EQ(stopped[1], "Error in Download!");
    // The stopped download did not send the image whole: the label counts it with the failures,
    // as its line says.
    EXPECT_EQ(panel.Field("loop"), "Good: 1, Bad: 2");
    EXPECT_EQ(state.m_bLoopRunning, 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "firmware" / "app-tmp.dfu"));
    EXPECT_EQ(panel.Trace().back(), "Upgrade loop finished");
    const auto events = panel.Events();
    EXPECT_EQ(events.front(), "lamp on");
    EXPECT_EQ(events.back(), "lamp off");
    std::lock_guard lock(driver.Lock());
    dev.onRequest = nullptr;
}

// The printer is listed by the table's rebuild, as one attached when KESTRUN starts: no arrival is
// announced, yet the first repetition takes it.
TEST_F(UpdateLoop, EndsWhenThePrinterDoesNotComeBack)
{
    FakeDevice& dev = Plug(PellingDfu());
    panel.ClearTrace();
    loop.OnUpdateLoop();
    ASSERT_TRUE(WaitTraced("Device not found. stopping download loop."));
    loop.WaitAll();
    // One download; the printer never re-enumerates after it (the fake's port cycle brings no arrival).
    EXPECT_EQ(Count("Starting download loop. repetition"), 2);
    EXPECT_EQ(panel.Field("loop"), "Good: 1, Bad: 0");
    EXPECT_EQ(dev.received.size(), 800u);
    // Ended for another reason than a stop: the loop still counts as running until the next start.
    EXPECT_EQ(state.m_bLoopRunning, 1);
    EXPECT_EQ(panel.Events().back(), "lamp off");
    // It stopped on its own, not as asked: the loop failed, whatever its downloads did.
    const auto outcome = engine.LastOutcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->workflow, "update-loop");
    EXPECT_EQ(outcome->result, WorkflowResult::Failed);
    EXPECT_EQ(outcome->message, "Device not found. stopping download loop.");
}


TEST_F(UpdateLoop, AStopAndStartDuringThePauseLeavesOneLoop)
{
    FakeDevice d = PellingDfu();
    std::atomic<int> cycles{0};
    // The first download's port cycle brings the printer back, and the technician stops and starts
    // again at once, while the first loop is still in its pause; later cycles bring nothing back.
    d.onRequest = [&](const Request& r) {
        if (r.op != "CYCLE" || ++cycles != 1) return;
        state.m_bDfuDeviceArrived = 1;
        loop.OnUpdateLoop();
        loop.OnUpdateLoop();
    };
    d.path = "\\\\?\\usb#vid_3e2a&pid_0304#again#{751b5747}";
    FakeDevice& dev = Plug(d);
    state.m_bDfuDeviceArrived = 1;
    panel.ClearTrace();
    loop.OnUpdateLoop();
    ASSERT_TRUE(WaitTraced("Device not found. stopping download loop."));
    loop.WaitAll();
    // The first loop ended at the top of its second repetition; only the second one went on.
    EXPECT_EQ(Count("Upgrade loop finished"), 1);
    EXPECT_EQ(Count("Downloading: " + m_app), 2);
    EXPECT_EQ(Count("Starting download loop. repetition 2"), 1);
    EXPECT_EQ(loopHooks.UpdateLoopCaption(), UPDATE_LOOP_STOP_CAPTION);
    // The second loop's running flag survives the first loop's end.
    EXPECT_EQ(state.m_bLoopRunning, 1);
    std::lock_guard lock(driver.Lock());
    dev.onRequest = nullptr;
}

}  // namespace
}  // namespace dfutest
