// What the DOWNLOAD button needs from the workflows: the device mode and the plain download
// thread.
#include "tests/support/engine_fixture.h"
#include "platform/ui/prompter.h"
#include "workflows/plain_download.h"

namespace dfutest {
namespace {

// Stands in for an SPC printer; each answer is a public field a test can change between calls.
class FakeSpc : public ISpcPrinterState {
public:
    bool IsPresent() override { return present; }
    bool IsNormalRuntime() override { return runtime; }
    bool IsUpgradeIdle() override { return upgradeIdle; }
    CString ConfigurationString() override { return config; }
    // By default a printer is present, idle in upgrade and not at run time, with an early
    // configuration date.
    bool present = true, runtime = false, upgradeIdle = true;
    CString config = "TA 2009-12-18";
};

class PlainDownload : public EngineFixture {
protected:
    FakeSpc spc;
    ISpcPrinterState* spcState = nullptr;
    // Built with no SPC state, so the mode comes from the device record alone.
    CPrinterMode mode{ctx, nullptr};
};

TEST_F(PlainDownload, ModeOfAListedDevice)
{
    FakeDevice d;
    d.dd.idProduct = 0x0999;
    d.dfu.InterfaceDescriptor.bInterfaceProtocol = 2;
    d.interfaceString = "Tarrow BOOT v01";
    Plug(d);
    ASSERT_TRUE(table.RefreshDeviceList());
    DEVICEINFO* rec = Record(0);
    // The same record gives boot mode for Tarrow and BSP mode for Pelling, so the model code on
    // the state decides.
    state.m_nModelCode = static_cast<int>(PrinterModel::Tarrow);
    EXPECT_EQ(mode.DetermineDeviceMode(rec), DeviceMode::DfuBoot);
    state.m_nModelCode = static_cast<int>(PrinterModel::Pelling);
    EXPECT_EQ(mode.DetermineDeviceMode(rec), DeviceMode::DfuBsp);
    // No record and no SPC printer: no mode.
    EXPECT_EQ(mode.DetermineDeviceMode(nullptr), DeviceMode::NoMode);

    // With an SPC printer attached the record is not looked at.
    CPrinterMode withSpc(ctx, &spc);
    // The configuration date picks boot or BSP, and a run-time printer gives the app mode
    // regardless of date.
    EXPECT_EQ(withSpc.DetermineDeviceMode(rec), DeviceMode::SpcBoot);
    spc.config = "TA 2010-05-01";
    EXPECT_EQ(withSpc.DetermineDeviceMode(rec), DeviceMode::SpcBsp);
    spc.runtime = true;
    EXPECT_EQ(withSpc.DetermineDeviceMode(rec), DeviceMode::SpcApp);
}

TEST_F(PlainDownload, SendsTheChosenFileToTheOneSelectedDevice)
{
    // A default fake device is listed in DFU mode and records every byte it receives.
    FakeDevice& dev = Plug(FakeDevice{});
    ASSERT_TRUE(table.RefreshDeviceList());
    const auto content = Pattern(700);
    state.m_strFilePath = WriteDfuFile("app.dfu", content).c_str();
    panel.ClearTrace();
    CPlainDownload plain(ctx, download, mode, engine.Runs());
    // Runs on the calling thread here, so its effects can be checked as soon as it returns.
    plain.PlainDownloadThread();
    EXPECT_EQ(dev.received, content);
    const auto trace = panel.Trace();
    ASSERT_GE(trace.size(), 2u);
    // Only the first and last trace lines are fixed; progress lines between them are not checked.
    EXPECT_EQ(trace.front(), "Starting download: " + state.m_strFilePath.str());
    EXPECT_EQ(trace.back(), "Download completed successfully...");
}

TEST_F(PlainDownload, RefusesRunTimeDevicesAndSeveralSelected)
{
    FakeDevice run;
    run.name = "RT";
    // This product id is listed as a run-time device, so the download skips it with one trace
    // line.
    run.dd.idProduct = 0x0308;
    Plug(run);
    ASSERT_TRUE(table.RefreshDeviceList());
    state.m_strFilePath = WriteDfuFile("app.dfu", Pattern(10)).c_str();
    panel.ClearTrace();
    CPlainDownload plain(ctx, download, mode, engine.Runs());
    plain.PlainDownloadThread();
    EXPECT_EQ(panel.Trace(), std::vector<std::string>{"Device RT with PID 0x308 is not in DFU mode - Ignored!"});

    FakeDevice second;
    // A second path gives two listed devices, which the download refuses outright.
    second.path = "\\\\?\\second";
    Plug(second);
    ASSERT_TRUE(table.RefreshDeviceList());
    panel.ClearTrace();
    const std::size_t promptsBefore = panel.Prompts().size();
    plain.PlainDownloadThread();
    // Two devices: one prompt, no trace lines and no download request sent to the second device.
    ASSERT_EQ(panel.Prompts().size(), promptsBefore + 1) << "the refusal is told once";
    EXPECT_EQ(panel.Prompts().back().text, "Only support one device at this time - Abort");
    EXPECT_TRUE(panel.Trace().empty());
    EXPECT_TRUE(driver.Log(second.path, "DNLOAD").empty());

    // An SPC printer attached: the DFU download is refused.
    CPrinterMode withSpc(ctx, &spc);
    // Same download engine, but the SPC printer's mode is checked before any DFU transfer and
    // stops it.
    CPlainDownload spcPlain(ctx, download, withSpc, engine.Runs());
    spcPlain.PlainDownloadThread();
    EXPECT_EQ(panel.Trace().back(), "Device not in DFU mode, aborting download.");
}

}  // namespace
}  // namespace dfutest
