#include "workflows/plain_download.h"

#include "workflows/firmware_selection.h"

#include "dfu/device_records.h"
#include "dfu/device_side.h"
#include "platform/win/clock.h"
#include "workflows/run_worker.h"

namespace {
constexpr DWORD kSettleAfterDownloadMs = 10000;  // the printer re-enumerates meanwhile
}  // namespace

void CPlainDownload::OnDownload()
{
    // One outcome per printer the download reached.
    auto run = m_runs.Begin("download", CurrentChoice(m_ctx.state)->path.str());
    run->PerDevice();
    if (!StartRunWorker(m_ctx.workers, m_ctx.panel, run, [this] { PlainDownloadThread(); }))
        m_ctx.panel.AddTraceLine("Could not start Download Thread. Aborting download.");
}

void CPlainDownload::PlainDownloadThread()
{
    DEVICEINFO* device = nullptr;
    // The selection is read twice, the design's way; a selection refused by the first read (it
    // said why) ends the download there rather than saying it again.
    if (!m_mode.GetSelectedDevice(device)) return RunRefused("");
    m_mode.GetSelectedDevice(device);
    const DeviceMode mode = m_mode.DetermineDeviceMode(device);
    if (mode == DeviceMode::SpcApp || mode == DeviceMode::SpcBsp || mode == DeviceMode::SpcBoot) {
        m_ctx.panel.AddTraceLine("Device not in DFU mode, aborting download.");
        return RunRefused("");
    }
    auto held = m_ctx.table.Hold(device);
    if (!held) return;
    if (IsApplicationSideDevice(*held)) {
        CString text;
        text.Format(" with PID %#x is not in DFU mode - Ignored!", DeviceDescOf(*held).idProduct);
        m_ctx.panel.AddTraceLine("Device " + held->m_strName + text);
        return RunRefused("");
    }
    const std::shared_ptr<const FirmwareChoice> choice = CurrentChoice(m_ctx.state);
    m_ctx.panel.AddTraceLine("Starting download: " + choice->path);
    if (m_download.StartDfuDownload(choice->path, choice->bytes)) {
        m_ctx.panel.AddTraceLine("Download completed successfully...");
        RunOk("Download completed successfully...");
        Sleep(kSettleAfterDownloadMs);
    }
}
