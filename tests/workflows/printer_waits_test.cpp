// The waits and steps that follow a printer through its re-enumerations: back to dfuIDLE, the
// BSP wait with its second detach, the tick limit, cancellation.
#include <algorithm>

#include "platform/win/message_box.h"
#include "tests/workflows/workflow_fixture.h"

namespace dfutest {
namespace {

class PrinterWaits : public WorkflowFixture {
protected:
    std::vector<std::string> Ops(const std::string& path)
    {
        std::vector<std::string> ops;
        for (const auto& r : driver.Log(path))
            if (r.op == "GETSTATE" || r.op == "CLRSTATUS" || r.op == "ABORT") ops.push_back(r.op);
        return ops;
    }
};

TEST_F(PrinterWaits, ReturnToDfuIdle)
{
    struct Case {
        const char* name;
        BYTE state;
        std::deque<BYTE> script;
        bool idle;
        std::vector<std::string> ops;
    };
    const BYTE dnIdle = DFU_STATE_dfuDNLOAD_IDLE;
    const Case cases[] = {
        {"idle at once", DFU_STATE_dfuIDLE, {}, true, {"GETSTATE"}},
        {"error is cleared", DFU_STATE_dfuERROR, {}, true, {"GETSTATE", "CLRSTATUS", "GETSTATE"}},
        {"stuck in dnload-idle: five aborts", DFU_STATE_dfuIDLE, {dnIdle, dnIdle, dnIdle, dnIdle, dnIdle, DFU_STATE_dfuIDLE}, false,
         {"GETSTATE", "ABORT", "GETSTATE", "ABORT", "GETSTATE", "ABORT", "GETSTATE", "ABORT", "GETSTATE", "ABORT"}},
    };
    for (const auto& c : cases) {
        FakeDevice d = TarrowDfu("Tarrow DFU v10");
        d.state = c.state;
        d.stateScript = c.script;
        FakeDevice& dev = Plug(d);
        const auto before = platform::ScaledNowMs();
        EXPECT_EQ(bsp.ReturnToDfuIdle(), c.idle) << c.name;
        EXPECT_GE(platform::ScaledNowMs() - before, 1000u) << c.name;  // the printer settles first
        EXPECT_EQ(Ops(dev.path), c.ops) << c.name;
        EXPECT_EQ(driver.OpenHandles(), 0) << c.name;
        Unplug(dev.path);
    }
    // No device to open: said once.
    EXPECT_FALSE(bsp.ReturnToDfuIdle());
    EXPECT_EQ(panel.PromptTexts(), std::vector<std::string>{"Device Not Present"});
}

TEST_F(PrinterWaits, BspWaitDetachesARunTimeFaceOnceTenSecondsAfterItCameBack)
{
    FakeDevice& rt = Plug(RunTime());
    panel.ClearTrace();
    const auto start = platform::ScaledNowMs();
    HeldDevice device;
    // The printer never leaves its run-time face: one second detach, then the tick limit.
    EXPECT_FALSE(waits.UltimateBspWait(device));
    const auto detaches = driver.Log(rt.path, "DETACH");
    ASSERT_EQ(detaches.size(), 1u);
    EXPECT_GE(detaches[0].atMs - start, 10000u);
    EXPECT_EQ(panel.Trace(), (std::vector<std::string>{"Printer came back in RUN mode... sending DFU_DETACH again",
                                                       "Detaching Device " + rt.name}));
    EXPECT_EQ(panel.PromptTexts(), std::vector<std::string>{"Time out on Wait for device"});
    EXPECT_EQ(panel.Prompts()[0].caption, "Error");
    EXPECT_EQ(driver.OpenHandles(), 0);
}

TEST_F(PrinterWaits, BspWaitEndsOnTheDfuFaceOrTheSpcFace)
{
    // The run-time face goes and the BSP's DFU face comes: the wait ends with that device. The
    // wait looks twice, ten seconds apart, before it detaches again: at this scale the test has
    // half a second of real time to swap the faces, however busy the machine.
    platform::SetTimeScale(20);
    FakeDevice& rt = Plug(RunTime());
    HeldDevice device;
    HANDLE h = platform::StartThread([&] { return DWORD(waits.UltimateBspWait(device) ? 0 : 1); });
    Sleep(2000);
    Unplug(rt.path);
    FakeDevice& bsp = Plug(TarrowDfu("Tarrow DFU v10"));
    ASSERT_EQ(WaitReal(h), WAIT_OBJECT_0);
    DWORD code = 9;
    GetExitCodeThread(h, &code);
    CloseHandle(h);
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->m_strInterface, "Tarrow DFU v10");
    // The run-time face seen at first had gone by the second look: the printer now in DFU mode is
    // not detached (a DETACH and its reset would send it back to its application).
    EXPECT_TRUE(driver.Log(bsp.path, "DETACH").empty());
    for (const auto& line : panel.Trace()) EXPECT_EQ(line.find("came back in RUN mode"), std::string::npos) << line;

    // An SPC printer in upgrade idle with a BSP.
    spc.present = true;
    spc.state = 2;
    spc.config = "Tarrow BSP 2010-04-27";
    EXPECT_TRUE(waits.UltimateBspWait(device));
    EXPECT_TRUE(panel.Prompts().empty());
}

TEST_F(PrinterWaits, TimesOutAtTheTickLimitWithItsMessage)
{
    // Fewer ticks a second of real time, so the count at the box is the limit's.
    platform::SetTimeScale(100);
    struct Case {
        const char* name;
        std::function<bool(HeldDevice&)> wait;
        const char* message;
    } cases[] = {
        {"boot mode", [this](HeldDevice& d) { return waits.WaitForBootMode(d); }, "Time out on Wait for device"},
        {"dfu mode, no device", [this](HeldDevice& d) { return waits.WaitForDfuMode(d, DeviceMode::DfuBsp); },
         "Time out on Wait for DFU device (CheckDeviceInfo)"},
    };
    for (const auto& c : cases) {
        const auto before = panel.Prompts().size();
        const auto start = platform::ScaledNowMs();
        HeldDevice device;
        EXPECT_FALSE(c.wait(device)) << c.name;
        EXPECT_GE(platform::ScaledNowMs() - start, (WAIT_TICK_LIMIT + 1) * 50u) << c.name;
        ASSERT_EQ(panel.Prompts().size(), before + 1) << c.name;
        EXPECT_EQ(panel.Prompts().back().text, c.message);
        EXPECT_EQ(panel.Prompts().back().caption, "Error");
    }
}

// Two workflows waiting at once: one that succeeds early and one that starts later touch neither
// the budget of a wait already running, which times out at its own limit from its own start.
TEST_F(PrinterWaits, EachWaitKeepsItsOwnBudget)
{
    platform::SetTimeScale(100);
    const std::uint64_t budgetMs = (WAIT_TICK_LIMIT + 1) * WAIT_TICK_MS;
    std::atomic<std::uint64_t> ended{0};
    const std::uint64_t start = platform::ScaledNowMs();
    HANDLE first = platform::StartThread([&] {
        HeldDevice device;
        const bool found = waits.WaitForBootMode(device);
        ended = platform::ScaledNowMs();
        return DWORD(found ? 0 : 1);
    });
    // A third of the way in, another wait starts and succeeds at once, and a third one starts
    // that will not succeed before the first has given up.
    Sleep(static_cast<DWORD>(budgetMs / 3));
    Plug(TarrowDfu("Tarrow DFU v10"));
    HeldDevice found;
    EXPECT_TRUE(waits.WaitForDfuMode(found, DeviceMode::DfuBsp));
    HANDLE third = platform::StartThread([&] {
        HeldDevice device;
        return DWORD(waits.WaitForDfuMode(device, DeviceMode::DfuBoot) ? 0 : 1);
    });
    ASSERT_EQ(WaitReal(first, 60), WAIT_OBJECT_0) << "the first wait never timed out";
    DWORD code = 0;
    GetExitCodeThread(first, &code);
    CloseHandle(first);
    EXPECT_EQ(code, 1u);
    EXPECT_GE(ended - start, budgetMs);
    EXPECT_LT(ended - start, budgetMs + budgetMs / 3) << "the later waits lengthened the first one's budget";
    ASSERT_EQ(WaitReal(third, 60), WAIT_OBJECT_0) << "the third wait never timed out";
    GetExitCodeThread(third, &code);
    CloseHandle(third);
    EXPECT_EQ(code, 1u);
    const auto prompts = panel.PromptTexts();
    EXPECT_EQ(std::count(prompts.begin(), prompts.end(), "Time out on Wait for device"), 1);
    EXPECT_EQ(std::count(prompts.begin(), prompts.end(), "Time out on Wait for DFU device (DetermineDeviceMode)"), 1);
}

TEST_F(PrinterWaits, DfuModeWaitFollowsTheRunTimeFaceOut)
{
    FakeDevice& rt = Plug(RunTime());
    HeldDevice device;
    HANDLE h = platform::StartThread([&] { return DWORD(waits.WaitForDfuMode(device, DeviceMode::DfuBsp) ? 0 : 1); });
    Sleep(5000);
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still the run-time face
    Unplug(rt.path);
    Plug(TarrowDfu("Tarrow DFU v10"));
    ASSERT_EQ(WaitReal(h), WAIT_OBJECT_0);
    DWORD code = 9;
    GetExitCodeThread(h, &code);
    CloseHandle(h);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(panel.Prompts().empty());
}

TEST_F(PrinterWaits, AWaitIsCancelledAtOnce)
{
    HeldDevice device;
    HANDLE h = platform::StartThread([&] {
        waits.WaitForBootMode(device);
        return DWORD{0};
    });
    Sleep(1000);
    ASSERT_TRUE(platform::CancelThread(h, 7));
    // Far less than the wait's own limit, in real time.
    ASSERT_EQ(WaitForSingleObject(h, static_cast<DWORD>(5000 * platform::TimeScale())), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    CloseHandle(h);
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(panel.Prompts().empty());  // a cancelled wait says nothing
}

}  // namespace
}  // namespace dfutest
