/*
 * Moves a printer to where a download can reach it. BringToBspMode acts on the mode the caller
 * read: an SPC application is detached, a DFU application gets the manual detach, and a DFU BSP is
 * brought back to dfuIDLE. SwitchSdfuDfu and FlushBsp each send a support image and then wait for
 * the face or boot loader it should produce. Every failure is reported once, through Fail's error
 * box or a trace line, and returns false. Support files are looked up under the host folder on
 * each call.
 */
#include "workflows/bsp_mode.h"

#include "workflows/run_outcome.h"

#include "dfu/device_side.h"
#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "workflows/host_files.h"

namespace {

// Each round counts, including one whose GETSTATE request fails and is skipped with `continue`.
constexpr int kIdleAttempts = 5;
constexpr DWORD kSettleBeforeIdleMs = 1000;
constexpr DWORD kRetryAfterFailedRequestMs = 100;
constexpr DWORD kSettleOnSpcFaceMs = 10000;
constexpr DWORD kSettleAfterFlushMs = 2000;

bool IsBspMode(DeviceMode m) { return m == DeviceMode::SpcBsp || m == DeviceMode::DfuBsp; }

}  // namespace

// Returns false so callers can end with `return Fail(...)` after the box is closed.
bool CBspMode::Fail(const char* text)
{
    m_ctx.panel.Prompt(text, "Error", MB_OK);
    return false;
}

// The host folder is fetched again on every call, so a changed folder takes effect at the next
// lookup.
CString CBspMode::SupportFile(const char* designName) const { return HostPath(m_hostFolder(), designName); }

bool CBspMode::BringToBspMode(DeviceMode mode)
{
    IPanel& panel = m_ctx.panel;
    HeldDevice device;
    switch (mode) {
    case DeviceMode::SpcBoot:
    case DeviceMode::DfuBoot: return Fail("Invalid mode: Boot! Please update BSP first - Abort");
    // Already on the SPC face of its BSP, so no DFU state needs resetting.
    case DeviceMode::SpcBsp: return true;
    case DeviceMode::SpcApp: {
        panel.AddTraceLine("Flushing application...Please Wait...");
        if (!m_spc || !m_spc->Detach()) {
            panel.AddTraceLine("Failed detach SPCDetach() call");
            return false;
        }
        // The wait fills `device` with the printer as it came back, which is the device the mode
        // check below reads.
        if (!m_waits.UltimateBspWait(device)) {
            panel.AddTraceLine("Failed UltimateBspWait");
            return false;
        }
        const DeviceMode now = m_mode.DetermineDeviceMode(device.get());
        if (!IsBspMode(now)) return Fail("Not in BSP mode - Abort");
        // A printer back on the DFU face is accepted as it is; one on the SPC face must also reach
        // upgrade idle.
        if (now == DeviceMode::DfuBsp) return true;
        if (!m_spc->WaitForState(SPC_WAIT_UPGRADE_IDLE)) {
            panel.AddTraceLine("Failed detach SPCDetach() call");
            return false;
        }
        return true;
    }
    case DeviceMode::DfuBsp: return BackToDfuIdle();
    case DeviceMode::DfuApp:
        panel.AddTraceLine("Flushing application...Please Wait...");
        RunChanged();
        m_manual.OnDetach();
        panel.AddTraceLine("Please wait till device comes back in BSP mode");
        if (!m_waits.UltimateBspWait(device)) return false;
        if (!IsBspMode(m_mode.DetermineDeviceMode(device.get()))) return Fail("Not in BSP mode - Abort");
        return BackToDfuIdle();
    default: return Fail("Invalid mode - Abort");
    }
}

// For callers that do not care whether the failure was already shown.
bool CBspMode::ReturnToDfuIdle()
{
    bool told = false;
    return ReturnToDfuIdle(told);
}

bool CBspMode::BackToDfuIdle()
{
    bool told = false;
    if (ReturnToDfuIdle(told)) return true;
    // A printer that could not be opened has been told as such; only one that was there and
    // stayed out of dfuIDLE gets this box.
    return told ? false : Fail("Cannot get printer back to dfuIDLE!");
}

bool CBspMode::ReturnToDfuIdle(bool& told)
{
    CDfuRequests& req = m_ctx.requests;
    CDfuDeviceHandle h(req);
    if (req.OpenSelectedDfuDevice(h.Ref()) != DFU_RESULT_OK) {
        // Set before the box so BackToDfuIdle shows no second one.
        told = true;
        return Fail("Device Not Present");
    }
    Sleep(kSettleBeforeIdleMs);
    bool idle = false;
    // Example: a read of dfuERROR sends CLRSTATUS, any other non-idle state sends ABORT, and the
    // next round reads again. Only a GETSTATE that returns dfuIDLE ends the loop with true, so a
    // clear in the fifth round is never checked.
    for (int attempt = 0; attempt < kIdleAttempts && !idle; ++attempt) {
        UCHAR state = 0;
        if (req.DfuGetState(h.Get(), state) != DFU_RESULT_OK) continue;
        if (state == DFU_STATE_dfuIDLE) {
            idle = true;
        } else {
            const DWORD result = state == DFU_STATE_dfuERROR ? req.DfuClearStatus(h.Get()) : req.DfuAbort(h.Get());
            if (result != DFU_RESULT_OK) Sleep(kRetryAfterFailedRequestMs);
        }
    }
    return idle;
}

bool CBspMode::SwitchSdfuDfu(DeviceMode mode)
{
    if (mode == DeviceMode::SpcBsp) {
        // The switch image is the family's of the printer being switched: its model is taken from
        // it here, whichever workflow brought it (only the Full Upgrade had read it before).
        if (m_spc) {
            const DfuTargetIds ids = m_spc->DeviceIds();
            // The model is written into shared engine state, which DetermineDeviceMode reads to
            // tell a Tarrow boot loader from its BSP.
            m_ctx.state.m_nModelCode = static_cast<int>(DetectPrinterModel(ids.idProduct, ids.bcdDevice));
        }
        const bool tarrow = static_cast<PrinterModel>(m_ctx.state.m_nModelCode) == PrinterModel::Tarrow;
        // A Tarrow gets SDFU2DFU; every other model gets the Pelling variant.
        const CString file = SupportFile(tarrow ? SUPPORT_SDFU2DFU : SUPPORT_SDFU2DFU_PELLING);
        if (!FileExists(file)) return Fail("SDFU2DFU.sha file does not exist - Abort");
        // The download's result is not checked; the wait below decides whether the switch worked.
        if (m_spc) m_spc->DownloadFile(file);
        HeldDevice device;
        if (!m_waits.WaitForDfuMode(device, DeviceMode::DfuBsp)) return false;
        if (!device || !IsDfuSideDevice(*device)) return Fail("Device not in DFU mode");
        if (m_mode.DetermineDeviceMode(device.get()) != DeviceMode::DfuBsp) return Fail("Not in DFU BSP mode - Abort");
        return true;
    }
    // Any other mode is treated as DFU BSP and switched to the SPC face.
    const CString file = SupportFile(SUPPORT_DFU2SDFU);
    if (!FileExists(file)) return Fail("DFU2SDFU.dfu file does not exist - Abort");
    m_download.StartDfuDownload(file);
    if (!m_spc || !m_spc->WaitForStateBlocking(SPC_WAIT_UPGRADE_IDLE)) return false;
    Sleep(kSettleOnSpcFaceMs);
    // With no device given, the mode is read from the SPC object alone, which is checked first.
    if (m_mode.DetermineDeviceMode(nullptr) != DeviceMode::SpcBsp) return Fail("Not in SPC BSP mode - Abort");
    return true;
}

bool CBspMode::FlushBsp(DeviceMode mode)
{
    m_ctx.panel.AddTraceLine("Flushing BSP");
    // An SpcBsp printer gets the .sha image over SPC; a DfuBsp printer gets the .dfu image through
    // the download engine.
    if (mode == DeviceMode::SpcBsp) {
        const CString file = SupportFile(SUPPORT_LOAD_BSP_SHA);
        if (!FileExists(file)) return Fail("load_bsp.sha file does not exist - Abort");
        if (m_spc) m_spc->DownloadFile(file);
    } else if (mode == DeviceMode::DfuBsp) {
        const CString file = SupportFile(SUPPORT_LOAD_BSP_DFU);
        if (!FileExists(file)) return Fail("LoadBSP.dfu file does not exist - Abort");
        m_download.StartDfuDownload(file);
    } else {
        return Fail("Not in SPC or DFU BSP mode");
    }
    // The send itself is not checked; success means the boot loader appeared.
    Sleep(kSettleAfterFlushMs);
    HeldDevice device;
    return m_waits.WaitForBootMode(device);
}
