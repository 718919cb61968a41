#include "workflows/plain_download.h"

#include "workflows/firmware_selection.h"

#include "dfu/device_records.h"
#include "dfu/device_side.h"
#include "platform/win/clock.h"

namespace {
constexpr DWORD kSettleAfterDownloadMs = 10000;  // the printer re-enumerates meanwhile
}  // namespace

void CPlainDownload::OnDownload()
{
    DWORD id = 0;
    auto worker = m_ctx.workers.Start(
        [](LPVOID p) -> DWORD {
            auto* self = static_cast<CPlainDownload*>(p);
            // Lit on every way the download ends by itself; a cancelled one reports nothing.
            self->m_ctx.panel.SetBusyLamp(true);
            self->PlainDownloadThread();
            self->m_ctx.panel.SetBusyLamp(false);
            return 0;
        },
        this, id);
    if (!worker) m_ctx.panel.AddTraceLine("Could not start Download Thread. Aborting download.");
}

void CPlainDownload::PlainDownloadThread()
{
    DEVICEINFO* device = nullptr;
    // The selection is read twice, the design's way; a selection refused by the first read (it
    // said why) ends the download there rather than saying it again.
    if (!m_mode.GetSelectedDevice(device)) return;
    m_mode.GetSelectedDevice(device);
    const DeviceMode mode = m_mode.DetermineDeviceMode(device);
    if (mode == DeviceMode::SpcApp || mode == DeviceMode::SpcBsp || mode == DeviceMode::SpcBoot) {
        m_ctx.panel.AddTraceLine("Device not in DFU mode, aborting download.");
        return;
    }
    auto held = m_ctx.table.Hold(device);
    if (!held) return;
    if (IsApplicationSideDevice(*held)) {
        CString text;
        text.Format(" with PID %#x is not in DFU mode - Ignored!", DeviceDescOf(*held).idProduct);
        m_ctx.panel.AddTraceLine("Device " + held->m_strName + text);
        return;
    }
    const std::shared_ptr<const FirmwareChoice> choice = CurrentChoice(m_ctx.state);
    m_ctx.panel.AddTraceLine("Starting download: " + choice->path);
    if (m_download.StartDfuDownload(choice->path, choice->bytes)) {
        m_ctx.panel.AddTraceLine("Download completed successfully...");
        Sleep(kSettleAfterDownloadMs);
    }
}
