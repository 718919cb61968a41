// Download Boot: the new boot loader goes to the printer while its BSP runs; a trigger command
// then makes the BSP install it, which needs the upgrade key fitted.
#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "workflows/advanced_downloads.h"
#include "workflows/host_files.h"

namespace {

constexpr DWORD kSettleAfterDfuDeliveryMs = 15000;
constexpr DWORD kSettleAfterTriggerMs = 9000;
constexpr DWORD kSettleBeforeVersionMs = 5000;

}  // namespace

void CAdvancedDownloads::DownloadBootThread()
{
    IPanel& panel = m_ctx.panel;
    HeldDevice device;
    m_mode.GetSelectedDevice(device);
    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    if (mode == DeviceMode::SpcBoot || mode == DeviceMode::DfuBoot) {
        Refuse("Device in boot mode. Please update BSP first - Abort");
        return;
    }
    DownloadFile file;
    if (!GetDownloadFile(file)) return;
    if (!FileExists(file.path)) {
        Refuse("Download file does not exist - Abort");
        return;
    }
    if (file.title.Find("BootUpgrade") >= 0) {
        if (file.title.Find("-created") >= 0) {
            Refuse("Please use the sha file version - Abort");
            return;
        }
        if (!Ask("Boot update requested. Verify that the key is securely installed before proceeding.")) return;
    }
    panel.ShowField(PanelField::BootVersion, "");
    panel.ShowField(PanelField::BspVersion, "");
    if (!m_bsp.BringToBspMode(mode)) return;
    m_mode.GetSelectedDevice(device);
    mode = m_mode.DetermineDeviceMode(device.get());
    CString version;
    if (m_versions.IsImageCurrent(mode, device.get(), version) && !IsAdvanced()) {
        CString text;
        text.Format("Boot image is current [%s] - Abort", version.GetString());
        Refuse(text, "Warning");
        return;
    }
    const CString ext = CString(file.ext).MakeLower();
    panel.EnableDownloadButtons(DownloadButtons::All);
    panel.AddTraceLine("Boot update is in progress...Please Wait...");
    // Every refusal and failure from here on leaves the download buttons usable.
    const auto refuse = [&](const char* text) {
        Refuse(text);
        panel.EnableDownloadButtons(DownloadButtons::All);
    };
    if (mode == DeviceMode::DfuBsp) {
        if (ext != "sha") return refuse("Please retry with sha file version - Abort");
        platform::TemporaryFile tmp;  // goes on every way out, a cancelled download's too
        if (!PrepareTempFile(file, device, tmp)) {
            panel.EnableDownloadButtons(DownloadButtons::All);
            return;
        }
        m_download.StartDfuDownload(tmp.Path().c_str());
        Sleep(kSettleAfterDfuDeliveryMs);
        tmp.Remove();
    } else if (mode == DeviceMode::SpcBsp) {
        if (ext == "dfu") return refuse("Please retry with sha file version - Abort");
        if (m_spc) m_spc->DownloadFile(file.path);
    } else {
        return refuse("Not in BSP mode - Abort");
    }
    // The BSP comes back in run time with the image waiting; the trigger installs it. Whether
    // that worked shows only in the face the printer comes back with.
    if (m_spc) m_spc->WaitForState(SPC_WAIT_NORMAL_RUNTIME);
    panel.AddTraceLine("Triggering boot update...Please Wait...");
    if (m_spc) {
        m_spc->SendFeatureCommand(0, 0, SPC_BOOT_UPDATE_COMMAND, SPC_BOOT_UPDATE_INTERFACE);
        Sleep(kSettleAfterTriggerMs);
        m_spc->WaitForStateBlocking(SPC_WAIT_NORMAL_RUNTIME);
    }
    Sleep(kSettleBeforeVersionMs);
    if (m_versions.ShowBootVersion()) {
        panel.AddTraceLine("Boot update is complete");
        panel.AddTraceLine("Click Download BSP");
        panel.EnableDownloadButtons(DownloadButtons::BootAndBsp);
    } else {
        panel.AddTraceLine("Boot update failed");
        panel.AddTraceLine("Reason: DFU Driver is not installed or the key is faulty");
        panel.EnableDownloadButtons(DownloadButtons::All);
    }
}
