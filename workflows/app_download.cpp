// Download App: the printer is brought to its BSP on the DFU face, then the application goes
// there, converted for the printer (and with the chosen flash chip's command block in front).
#include "platform/win/message_box.h"
#include "workflows/advanced_downloads.h"
#include "workflows/host_files.h"
#include "workflows/run_outcome.h"

void CAdvancedDownloads::DownloadAppThread()
{
    IPanel& panel = m_ctx.panel;
    HeldDevice device;
    m_mode.GetSelectedDevice(device);
    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    if (mode == DeviceMode::SpcBoot || mode == DeviceMode::DfuBoot) {
        Refuse("Device in boot mode. Please update BSP first - Abort");
        return;
    }
    const EngineState& st = m_ctx.state;
    if (st.m_bFlashChip0 && !Ask("Flash Chip zero requested, continue?")) return;
    if (st.m_bFlashChip1 && !Ask("Flash Chip one requested, continue?")) return;
    DownloadFile file;
    if (!GetDownloadFile(file)) return;
    if (!m_bsp.BringToBspMode(mode)) return;
    m_mode.GetSelectedDevice(device);
    mode = m_mode.DetermineDeviceMode(device.get());
    CString version;
    if (mode == DeviceMode::SpcBsp) {
        if (!m_versions.IsImageCurrent(mode, device.get(), version)) {
            RefuseOldBsp();
            return;
        }
        // The application goes over DFU.
        if (!m_bsp.SwitchSdfuDfu(mode)) return;
        m_mode.GetSelectedDevice(device);
        mode = m_mode.DetermineDeviceMode(device.get());
    }
    if (mode == DeviceMode::DfuBsp && !IsAdvanced() && !m_versions.IsImageCurrent(mode, device.get(), version)) {
        RefuseOldBsp();
        return;
    }
    platform::TemporaryFile tmp;  // goes on every way out, a cancelled download's too
    if (!PrepareTempFile(file, device, tmp)) return;
    panel.EnableDownloadButtons(DownloadButtons::All);
    panel.AddTraceLine("Downloading: " + file.path);
    const bool ok = m_download.StartDfuDownload(tmp.Path().c_str());
    tmp.Remove();
    // The engine has said what went wrong; only a download that arrived is called complete.
    if (ok) {
        panel.AddTraceLine("Application Download Complete");
        panel.AddTraceLine("Application Download Completed");
        RunOk("Application Download Completed");
    }
    panel.EnableDownloadButtons(DownloadButtons::All);
}
