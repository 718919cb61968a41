// The panel wired to the SPC access object over the simulated bus and qrnusb: the SPC printer's
// row follows the printer, and the SPC buttons reach it.
#include <chrono>
#include <string>

#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "sim/spc/sim_spc_attach.h"
#include "sim/system/simulated_system.h"
#include "tests/panel/panel_fixture.h"

namespace {

class SpcPanelTest : public PanelTest {
protected:
    // The SPC side waits whole seconds (settle, re-detection); ten times faster keeps real-time
    // room for a loaded machine under the sanitizers.
    static void SetUpTestSuite()
    {
        platform::SetTimeScale(10);
        sim::InstallSimulatedSystem();
    }
    static void TearDownTestSuite()
    {
        sim::RemoveSimulatedSystem();
        platform::SetTimeScale(1);
    }
    void SetUp() override
    {
        printer = sim::PlugSpcPrinter(sim::SimSpcConfig{});
        ASSERT_TRUE(printer);
        platform::usb::WaitForUsbBus();
        PanelTest::SetUp();
    }
    void TearDown() override
    {
        PanelTest::TearDown();  // the panel stops the SPC threads before it goes
        sim::UnplugAllSpcPrinters();
        platform::usb::WaitForUsbBus();
    }

    std::string Trace() { return panel->TraceView().GetText().GetString(); }
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // Pumps the window thread (where the trace and the rows reach the window) until pred holds; up to 60 s real.
    template <class Pred>
    bool PumpUntil(Pred pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            platform::ui::PumpPending();
            Sleep(20);
        }
        return true;
    }
    bool WaitTrace(const std::string& what, int count = 1)
    {
        return PumpUntil([&] { return Count(Trace(), what) >= count; });
    }
    int SpcRows()
    {
        int n = 0;
        for (int i = 0; i < panel->DeviceList().GetItemCount(); ++i)
            if (panel->DeviceList().GetItemData(i) == 0) ++n;
        return n;
    }

    std::shared_ptr<sim::SimSpcPrinter> printer;
};

TEST_F(SpcPanelTest, PrinterOnItsSpcFaceGetsARowWithoutAComboEntry)
{
    ASSERT_TRUE(WaitTrace("Adding SPC device: ")) << Trace();
    ASSERT_TRUE(PumpUntil([&] { return SpcRows() >= 1; }));
    const std::string trace = Trace();
    // The strings are traced before the row is announced with the configuration string as name.
    const auto line = trace.find("Adding SPC device: ");
    const std::string added = trace.substr(line, trace.find('\n', line) - line);
    EXPECT_EQ(added, "Adding SPC device: Pelling R2.10 2011-03-14, RUN, 0x3e2a, 0x301, 1") << trace;
    EXPECT_LT(trace.find("Pelling R2.10 2011-03-14\n"), line);
    EXPECT_LT(trace.find("SPC Class USB Device Functional # of Features: 4"), line);

    EXPECT_STREQ(panel->DeviceList().GetItemText(0, 0), "Pelling R2.10 2011-03-14");
    EXPECT_STREQ(panel->DeviceList().GetItemText(0, 1), "RUN");
    EXPECT_STREQ(panel->DeviceList().GetItemText(0, 2), "0x3e2a");
    EXPECT_STREQ(panel->DeviceList().GetItemText(0, 3), "0x301");
    EXPECT_STREQ(panel->DeviceList().GetItemText(0, 4), "1");
    EXPECT_EQ(panel->DeviceListing().GetCount(), 0);
    for (const auto& request : prompter->Requests()) ADD_FAILURE() << request.caption << ": " << request.text;

    // The mode decision sees the SPC printer: DOWNLOAD sends nothing to a printer on that face.
    Click(IDC_DOWNLOAD);
    EXPECT_TRUE(WaitTrace("Device not in DFU mode, aborting download.")) << Trace();
}

TEST_F(SpcPanelTest, DescriptorButtonsReachTheSpcPrinter)
{
    ASSERT_TRUE(WaitTrace("SPC Class USB Device Functional # of Features: 4")) << Trace();
    ASSERT_TRUE(PumpUntil([&] { return panel->Engines().Spc().IsPresent(); }));

    Click(IDC_SPC_DESCRIPTOR);
    ASSERT_TRUE(WaitTrace("Feature Num = 108")) << Trace();
    EXPECT_TRUE(WaitTrace("Configuration Descriptor"));

    // No DFU device is listed: the Device Descriptor dump falls back to the SPC printer's.
    Click(IDC_DEVICE_DESCRIPTOR);
    ASSERT_TRUE(WaitTrace("idProduct: 0x301")) << Trace();
    EXPECT_TRUE(WaitTrace("idVendor: 0x3e2a"));
    for (const auto& request : prompter->Requests()) EXPECT_NE(request.text, "Device Not Present");
}

TEST_F(SpcPanelTest, RowFollowsThePrinterOutAndBackIn)
{
    ASSERT_TRUE(WaitTrace("Adding SPC device: ")) << Trace();
    ASSERT_TRUE(PumpUntil([&] { return SpcRows() >= 1; }));

    sim::UnplugSpcPrinter(printer);
    ASSERT_TRUE(WaitTrace("Device Removed")) << Trace();
    ASSERT_TRUE(PumpUntil([&] { return SpcRows() == 0; }));
    EXPECT_FALSE(panel->Engines().Spc().IsPresent());

    const int added = Count(Trace(), "Adding SPC device: ");
    sim::ReplugSpcPrinter(printer);
    ASSERT_TRUE(WaitTrace("SPC Class USB Device Detected..Waiting Enumeration")) << Trace();
    ASSERT_TRUE(WaitTrace("Adding SPC device: ", added + 1)) << Trace();
    ASSERT_TRUE(PumpUntil([&] { return SpcRows() >= 1; }));
    EXPECT_TRUE(panel->Engines().Spc().IsPresent());
}

}  // namespace
