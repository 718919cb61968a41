#pragma once
// CSpcDevice against simulated SPC printers on the real bus and qrnusb, with a recording host
// without a window: the SPC object's own timers run on the scaled clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "platform/win/thread.h"
#include "sim/dfu/sim_attach.h"
#include "sim/spc/sim_spc_attach.h"
#include "tests/spc/fake_spc_panel.h"

namespace spctest {

constexpr std::uint32_t kLong = 600000;  // scaled ms (60 s real): generous limits for waits that must end

inline const char* kFunctional4 = "SPC Class USB Device Functional # of Features: 4";

class SpcDeviceTest : public ::testing::Test {
protected:
    // The product's own waits (26 s for a replug, 10 s re-detection) must keep real-time room on a
    // loaded machine under sanitizers, so the clock runs only 10 times faster here.
    static void SetUpTestSuite() { platform::SetTimeScale(10); }
    void SetUp() override { platform::usb::StartUsbBus(); }
    void TearDown() override
    {
        if (m_spc) m_spc->Shutdown();  // stops and joins every thread of the object
        for (HANDLE h : m_workers) {
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
        }
        m_spc.reset();
        m_panel.reset();
        sim::UnplugAllSpcPrinters();
        sim::UnplugAllPrinters();
        platform::usb::WaitForUsbBus();
        platform::usb::StopUsbBus();
    }

    std::shared_ptr<sim::SimSpcPrinter> Plug(const sim::SimSpcConfig& config = {})
    {
        m_printer = sim::PlugSpcPrinter(config);
        platform::usb::WaitForUsbBus();
        return m_printer;
    }
    void StartPanel()
    {
        m_spc = std::make_unique<CSpcDevice>();
        m_panel = std::make_unique<FakeSpcPanel>();
        m_spc->Start(m_panel.get());
    }
    // Plugs the printer in, starts the panel and waits until the printer's state was reported.
    void StartOnPrinter(const sim::SimSpcConfig& config = {}, const char* stateLine = "Device in Normal Run time mode")
    {
        Plug(config);
        StartPanel();
        ASSERT_NE(m_panel->WaitForTrace(stateLine, kLong), 0u) << ::testing::PrintToString(m_panel->TraceTexts());
    }
    // Runs 'fn' on a worker thread, as the workflows call CSpcDevice.
    HANDLE Run(std::function<void()> fn)
    {
        HANDLE h = platform::StartThread([fn] {
            fn();
            return DWORD{0};
        });
        m_workers.push_back(h);
        return h;
    }
    bool Finished(HANDLE h, DWORD realMs = 60000) { return WaitForSingleObject(h, realMs * 50) == WAIT_OBJECT_0; }
    // Looks every 10 ms (scaled clock) until 'done' holds; false after timeoutMs.
    static bool Eventually(const std::function<bool()>& done, std::uint32_t timeoutMs = kLong)
    {
        const auto deadline = platform::ScaledNowMs() + timeoutMs;
        while (!done()) {
            if (platform::ScaledNowMs() >= deadline) return false;
            Sleep(10);
        }
        return true;
    }
    // Threads leave the running count just after their handles are signalled.
    static bool ThreadsBackTo(std::size_t count)
    {
        for (int i = 0; i < 5000 && platform::RunningThreadCount() != count; ++i) Sleep(10);  // up to 5 s real
        return platform::RunningThreadCount() == count;
    }

    std::shared_ptr<sim::SimSpcPrinter> m_printer;
    std::unique_ptr<CSpcDevice> m_spc;
    std::unique_ptr<FakeSpcPanel> m_panel;
    std::vector<HANDLE> m_workers;
};

}  // namespace spctest
