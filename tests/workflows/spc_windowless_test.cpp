// The upgrade engine as a host without a window builds it: its own SPC access object against a
// simulated SPC printer on the bus and qrnusb, a panel with no window and no timers. The SPC
// download the workflows ask for runs through the object's waits and re-detection by itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "platform/win/thread.h"
#include "sim/dfu/sim_attach.h"
#include "sim/markers/image_marker.h"
#include "sim/spc/sim_spc_attach.h"
#include "tests/support/dfu_fakes.h"
#include "workflows/upgrade_engine.h"

namespace dfutest {
namespace {

constexpr std::uint32_t kLong = 600000;  // scaled ms: a generous limit for waits that must end

class SpcWithoutWindow : public ::testing::Test {
protected:
    // The SPC waits are whole seconds (re-detection 10 s, settling 5 s): ten times faster keeps
    // real-time room on a loaded machine under the sanitizers.
    static void SetUpTestSuite() { platform::SetTimeScale(10); }
    static void TearDownTestSuite() { platform::SetTimeScale(1); }
    void SetUp() override { platform::usb::StartUsbBus(); }
    void TearDown() override
    {
        engine.Stop();
        sim::UnplugAllSpcPrinters();
        sim::UnplugAllPrinters();
        platform::usb::WaitForUsbBus();
        platform::usb::StopUsbBus();
        std::filesystem::remove(m_file);
    }
    static bool Eventually(const std::function<bool()>& done)
    {
        const auto deadline = platform::ScaledNowMs() + kLong;
        while (!done()) {
            if (platform::ScaledNowMs() >= deadline) return false;
            Sleep(10);
        }
        return true;
    }

    FakeDriver driver;
    FakePanel panel;
    FakeView view;
    FakeHost host;
    FakeHooks hooks;
    CUpgradeEngine engine{driver, panel, view, host, hooks, [] { return CString("."); }};
    std::string m_file = "spc_windowless_" + std::to_string(::getpid()) + ".bin";
};

TEST_F(SpcWithoutWindow, AnApplicationGoesDownFromRunTimeAndThePrinterComesBackWithIt)
{
    sim::SimSpcConfig config;
    config.blockSize = 512;
    auto printer = sim::PlugSpcPrinter(config);
    platform::usb::WaitForUsbBus();
    engine.Start(nullptr);
    ISpcPrinterState& state = engine.Spc();
    ISpcPrinterOps& ops = engine.Spc();
    // Enumerated, its download interface chosen, and its state reported.
    ASSERT_TRUE(Eventually([&] { return panel.Traced("Device in Normal Run time mode"); }));
    ASSERT_TRUE(state.IsPresent() && state.IsNormalRuntime());

    auto marker = sim::EncodeImageMarker({sim::ImageAction::Application, "7.77", "2012-02-03"});
    ASSERT_TRUE(marker);
    std::vector<std::uint8_t> image(3000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::copy(marker->begin(), marker->end(), image.begin() + 700);
    std::ofstream(m_file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    bool taken = false;
    HANDLE worker = platform::StartThread([&] {
        taken = ops.DownloadFile(m_file.c_str());
        return DWORD{0};
    });
    ASSERT_EQ(WaitForSingleObject(worker, 60000 * 10), WAIT_OBJECT_0) << ::testing::PrintToString(panel.Trace());
    CloseHandle(worker);
    EXPECT_TRUE(taken);
    EXPECT_TRUE(panel.Traced("File downloaded"));
    EXPECT_TRUE(panel.Prompts().empty()) << panel.Prompts().front().text;
    // Re-detected after the reset that applied the image, on the object's own timers.
    ASSERT_TRUE(Eventually([&] { return state.IsPresent() && state.ConfigurationString() == "Pelling R7.77 2012-02-03"; }))
        << ::testing::PrintToString(panel.Trace());
    EXPECT_EQ(printer->Images().appVersion, "7.77");
}

}  // namespace
}  // namespace dfutest
