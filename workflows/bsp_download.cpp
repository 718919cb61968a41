// Download BSP: the printer is brought to its boot loader (Advanced) or refused when its BSP is
// old (Normal), then the BSP goes over the face the boot loader shows.
#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "workflows/advanced_downloads.h"
#include "workflows/host_files.h"
#include "workflows/run_outcome.h"

namespace {
constexpr DWORD kSettleInBspModeMs = 3000;
constexpr DWORD kSettleAfterBspMs = 10000;
}  // namespace

void CAdvancedDownloads::DownloadBspThread()
{
    IPanel& panel = m_ctx.panel;
    HeldDevice device;
    m_mode.GetSelectedDevice(device);
    DownloadFile file;
    if (!GetDownloadFile(file)) return;
    if (!FileExists(file.path)) {
        Refuse("Download file does not exist - Abort");
        return;
    }
    const CString ext = CString(file.ext).MakeLower();
    if (ext != "dfu" && !Ask("File extension is not DFU. Would you like to continue?")) return;
    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    if (mode == DeviceMode::SpcApp || mode == DeviceMode::DfuApp) {
        if (!m_bsp.BringToBspMode(mode)) return;
        Sleep(kSettleInBspModeMs);
        m_mode.GetSelectedDevice(device);
        mode = m_mode.DetermineDeviceMode(device.get());
    }
    if (mode == DeviceMode::DfuBsp || mode == DeviceMode::SpcBsp) {
        CString version;
        const bool current = m_versions.IsImageCurrent(mode, device.get(), version);
        if (!IsAdvanced()) {
            if (current) {
                CString text;
                text.Format("BSP image is current [%s] - Abort", version.GetString());
                Refuse(text, "Warning");
            } else {
                RefuseOldBsp();
            }
            return;
        }
        if (!m_bsp.FlushBsp(mode)) return;
        m_mode.GetSelectedDevice(device);
        mode = m_mode.DetermineDeviceMode(device.get());
    }
    panel.EnableDownloadButtons(DownloadButtons::All);
    // A step that failed has said so (the engine, the SPC object or its wait's box): the update
    // ends there, never with the line that calls it complete.
    const auto failed = [&panel] { panel.EnableDownloadButtons(DownloadButtons::All); };
    if (mode == DeviceMode::DfuBoot) {
        panel.AddTraceLine("DFU Boot Mode detected - Sending BSP image...Please Wait...");
        // As chosen: the boot loader takes the file without conversion.
        if (!m_download.StartDfuDownload(file.path)) return failed();
    } else if (mode == DeviceMode::SpcBoot) {
        if (ext != "sha") {
            Refuse("Please first update the Boot code and then retry - Abort");
            panel.EnableDownloadButtons(DownloadButtons::All);
            return;
        }
        panel.AddTraceLine("SPC Boot Mode detected - Sending BSP image...Please Wait...");
        if (!m_spc || !m_spc->DownloadFile(file.path) || !m_spc->WaitForState(SPC_WAIT_UPGRADE_IDLE)) return failed();
    } else {
        panel.AddTraceLine("Problem Sending BSP file - Abort");
        panel.EnableDownloadButtons(DownloadButtons::All);
        return;
    }
    Sleep(kSettleAfterBspMs);
    m_versions.ShowBspVersion();
    panel.AddTraceLine("BSP update is complete");
    RunOk("BSP update is complete");
    panel.EnableDownloadButtons(DownloadButtons::All);
}
