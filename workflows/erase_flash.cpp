/*
 * Builds the erase command block and drives a serial-flash or user-settings erase over DFU. The
 * two button handlers set `m_bEraseFromButton` and `m_bEraseUserSettings` in the shared engine
 * state, then start a worker that runs `SerialFlashEraseThread`. `EraseFlash` reads those flags,
 * so they must be set before it runs. It finds the selected device, moves a printer seen on its
 * SPC face over to DFU or puts an application-side one into BSP mode, and returns it to dfuIDLE.
 * `SendEraseCommand` then downloads the block, polls status, sends the zero-length block and
 * checks the manifestation states. `m_bSkipped` carries a boot-loader skip from `EraseFlash` back
 * to the worker's report.
 */
#include "workflows/erase_flash.h"

#include <cstring>
#include <vector>

#include "dfu/device_records.h"
#include "dfu/device_side.h"
#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "workflows/image_block.h"
#include "workflows/run_worker.h"

namespace {

// The find loop makes up to 60 tries and sleeps 1 s after each one, including the try that
// succeeds, so finding a device costs at least a second and failing costs about a minute.
constexpr int kFindAttempts = 60;
constexpr DWORD kFindRetryMs = 1000;
// This is the pause after the switch command from SPC, before the device is looked up again.
constexpr DWORD kSwitchSettleMs = 10000;
constexpr DWORD kBlockSettleMs = 1000;
// The status poll after the command block names the block that comes next.
constexpr DWORD kStatusPollBlock = 1;


// The DFU status holds the poll timeout as three little-endian bytes. For example, bytes E8 03 00
// give 0x0003E8, which is 1000 ms.
DWORD PollTimeoutMs(const DFUSTATUS& s)
{
    return s.bwPollTimeout[0] | (s.bwPollTimeout[1] << 8) | (s.bwPollTimeout[2] << 16);
}

// The transfer buffer the block travels in: header, 32 data bytes, one byte never sent.
struct EraseBuffer {
    std::vector<BYTE> bytes = std::vector<BYTE>(DFU_TRANSFER_HEADER_SIZE + ERASE_COMMAND_LENGTH + 1, 0);
    DFU_TRANSFER_BUFFER* Get() { return reinterpret_cast<DFU_TRANSFER_BUFFER*>(bytes.data()); }
    DWORD Length() const { return static_cast<DWORD>(bytes.size()); }
};

}  // namespace

// Fields go little-endian at fixed offsets. The static_assert ties the erase layout to the image
// block header's checked length and check offset, so the same check routine applies to both.
EraseCommandBlock BuildEraseCommandBlock(bool userSettings)
{
    EraseCommandBlock b{};
    WriteLe32(b.data() + ERASE_OFS_MAGIC, ERASE_COMMAND_MAGIC);
    b[ERASE_OFS_MARKER] = ERASE_COMMAND_MARKER;
    b[ERASE_OFS_VERSION] = ERASE_COMMAND_VERSION;
    WriteLe16(b.data() + ERASE_OFS_KIND, ERASE_COMMAND_KIND);
    WriteLe32(b.data() + ERASE_OFS_CODE, ERASE_COMMAND_CODE);
    WriteLe32(b.data() + ERASE_OFS_TARGET, userSettings ? ERASE_TARGET_USER_SETTINGS : ERASE_TARGET_SERIAL_FLASH);
    static_assert(ERASE_CHECKED_LENGTH == IBH_CHECKED_LENGTH && ERASE_OFS_CHECK == IBH_OFS_HEADER_CHECK);
    // The check is computed over bytes already written, so it must be written last; a field
    // changed after it would no longer match.
    WriteLe32(b.data() + ERASE_OFS_CHECK, ImageBlockHeaderCheck(b.data()));
    return b;
}

void CEraseFlash::Start(const char* name)
{
    // The run is registered before the worker starts. If the worker cannot start, the failure is
    // traced and prompted on the caller's thread.
    auto run = m_runs.Begin(name, std::string());
    // The lamp is lit on every way the erase ends by itself; a cancelled one (shutdown) leaves it.
    if (StartRunWorker(m_threads, m_ctx.panel, run, [this] { SerialFlashEraseThread(); })) return;
    m_ctx.panel.AddTraceLine("Could not start the Pelling Flash Erase Thread.");
    m_ctx.panel.Prompt("Pelling Serial Flash Erase Thread Failed", "Error", MB_OK);
}

void CEraseFlash::OnFlashErase()
{
    EngineState& st = m_ctx.state;
    // Both handlers set this flag to 1. `EraseFlash` reads the user-settings flag on the worker,
    // so both flags are set before `Start`.
    st.m_bEraseFromButton = 1;
    st.m_bEraseUserSettings = 0;
    Start("flash-erase");
}

void CEraseFlash::OnEraseUserSettings()
{
    EngineState& st = m_ctx.state;
    st.m_bEraseFromButton = 1;
    st.m_bEraseUserSettings = 1;
    Start("erase-user-settings");
}

void CEraseFlash::SerialFlashEraseThread()
{
    HeldDevice device;
    m_mode.GetSelectedDevice(device);
    // A true result with `m_bSkipped` set means a boot-loader skip, so it is reported as refused
    // rather than done.
    if (EraseFlash()) {
        // Left alone on its boot loader, the printer was not erased.
        if (m_bSkipped)
            RunRefused("Printer running BOOT code, skipping flash erase...");
        else
            RunOk(m_ctx.state.m_bEraseUserSettings ? "Successfully erased User Settings..."
                                                   : "Successfully erased serial flash...");
        return;
    }
    // Only an erase not started from a button reaches the error box. A button run ends with just
    // the trace line that `Fail` wrote.
    if (m_ctx.state.m_bEraseFromButton) return;
    m_ctx.panel.Prompt("    Error erasing serial flash.\r\n\r\n    Please contact your local Vellacort\r\n"
                       "    Representatives and they will be happy to assist.",
                       "Error", MB_OK | MB_ICONSTOP);
}

// Returns false so that callers can trace and fail in a single `return Fail(...)`.
bool CEraseFlash::Fail(const char* line)
{
    m_ctx.panel.AddTraceLine(line);
    return false;
}

bool CEraseFlash::EraseFlash()
{
    IPanel& panel = m_ctx.panel;
    const bool userSettings = m_ctx.state.m_bEraseUserSettings != 0;
    // This is reset on every run, so an earlier skip cannot make this run report as refused.
    m_bSkipped = false;
    panel.AddTraceLine(userSettings ? "Starting User Settings Erase..." : "Starting Serial Flash Erase...");

    HeldDevice device;
    bool found = false;
    // Success can come with no record when an SPC printer is attached, so `device` may stay null.
    // The later `device ?` checks depend on that.
    for (int attempt = 0; attempt < kFindAttempts && !found; ++attempt) {
        found = m_mode.GetSelectedDevice(device);
        Sleep(kFindRetryMs);
    }
    if (!found) return Fail("Unable to find a printer attached...");

    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    if (IsSpcMode(mode)) {
        panel.AddTraceLine("Printer in SPC mode...");
        // Only the SPC run-time face needs detaching into BSP first. Boot and BSP faces go
        // straight to the switch, with the mode read again because the detach changed it.
        if (mode == DeviceMode::SpcApp) {
            panel.AddTraceLine("Transitioning printer to SDFU mode...");
            if (!m_bsp.BringToBspMode(mode)) return Fail("Error detaching printer...");
            m_ctx.table.RemoveSpcRows();
        }
        mode = m_mode.DetermineDeviceMode(device.get());
        panel.AddTraceLine("Sending Switch mode command...");
        // Whatever the switch said, the printer is looked for again below.
        m_bsp.SwitchSdfuDfu(mode);
        Sleep(kSwitchSettleMs);
    } else if (device) {
        // The boot-loader skip applies only to a user-settings erase; a serial-flash erase on a
        // boot device goes ahead. It returns true with `m_bSkipped` set.
        if (device->m_strInterface.Find("BOOT") >= 0 && userSettings) {
            panel.AddTraceLine("Printer running BOOT code, skipping flash erase...");
            m_bSkipped = true;
            return true;
        }
        // An application-side device must first be brought to BSP mode; other DFU-side devices
        // continue unchanged.
        if (IsApplicationSideDevice(*device) && !m_bsp.BringToBspMode(mode)) return Fail("Error detaching printer...");
    }

    // The selection is read again because the switch or detach may have changed it. The result is
    // ignored, and `device` may still be null.
    m_mode.GetSelectedDevice(device);
    if (!m_bsp.ReturnToDfuIdle()) return Fail("Cannot get dfuIDLE state from printer, aborting operation...");
    panel.AddTraceLine(userSettings ? "Sending Erase User Settings command, this might take a minute..."
                                    : "Sending Flash Erase command, this might take a minute...");
    // With no record, the attributes are 0, so neither the tolerant nor the will-detach bit is set
    // and the port is cycled at the end.
    const BYTE attributes = device ? DfuDescOf(*device).DfuFunctionalDescriptor.bmAttributes : 0;
    return SendEraseCommand(device, attributes);
}

bool CEraseFlash::SendEraseCommand(const HeldDevice& device, BYTE attributes)
{
    IPanel& panel = m_ctx.panel;
    CDfuRequests& req = m_ctx.requests;
    const bool userSettings = m_ctx.state.m_bEraseUserSettings != 0;
    CDfuDeviceHandle h(req);  // closed on every way out, a cancelled worker's unwinding included
    if (req.OpenSelectedDfuDevice(h.Ref()) != DFU_RESULT_OK) return Fail("Device not present");

    EraseBuffer buffer;
    const EraseCommandBlock block = BuildEraseCommandBlock(userSettings);
    // Block 0 carries the whole command block, with `wLength` equal to its size.
    buffer.Get()->wBlockNum = 0;
    buffer.Get()->wLength = static_cast<USHORT>(block.size());
    std::memcpy(buffer.bytes.data() + DFU_TRANSFER_HEADER_SIZE, block.data(), block.size());
    RunChanged();
    if (req.DfuDownloadBlock(h.Get(), buffer.Get(), buffer.Length()) != DFU_RESULT_OK) return Fail("Error sending command!");

    Sleep(kBlockSettleMs);
    // The poll names the device in a message nobody shows here; a printer seen only on its SPC
    // face has no record, so an empty one stands in.
    DEVICEINFO unnamed;
    DWORD result = DFU_RESULT_OK;
    CString message;
    // `WaitDownloadBlockStatus` is given block 1, the number of the block that follows.
    if (!m_download.WaitDownloadBlockStatus(h.Get(), device ? *device : unnamed, result, message, kStatusPollBlock))
        return Fail("Error polling printer for status");

    // Block 1 with length 0 ends the download and moves the device towards manifestation. The data
    // bytes are cleared first.
    buffer.Get()->wBlockNum = 1;
    buffer.Get()->wLength = 0;
    std::memset(buffer.bytes.data() + DFU_TRANSFER_HEADER_SIZE, 0, ERASE_COMMAND_LENGTH);
    if (req.DfuDownloadBlock(h.Get(), buffer.Get(), buffer.Length()) != DFU_RESULT_OK)
        return Fail("Error sending 0-lenght packet!");

    CString text;
    UCHAR state = 0;
    if (req.DfuGetState(h.Get(), state) != DFU_RESULT_OK) return Fail("Failed to get state");
    // After the zero-length block, the state must be dfuMANIFEST_SYNC, and the following status
    // must then report dfuMANIFEST.
    if (state != DFU_STATE_dfuMANIFEST_SYNC) {
        text.Format("Expected state (dfuMANIFEST_SYNC) but got state (%s).", DfuStateText(state));
        return Fail(text);
    }
    DFUSTATUS status{};
    if (req.DfuGetStatus(h.Get(), status) != DFU_RESULT_OK) return Fail("Failed to get status");
    if (status.bStatus != DFU_STATUS_OK) {
        text.Format("Invalid Status (%s)", DfuStatusText(status.bStatus));
        return Fail(text);
    }
    if (status.bState != DFU_STATE_dfuMANIFEST) {
        // The design names status 0 here, whatever the state was.
        text.Format("invalid Status (%s)", DfuStatusText(DFU_STATUS_OK));
        return Fail(text);
    }
    // The device's poll timeout is waited here and once more after the handle is closed.
    const DWORD wait = PollTimeoutMs(status);
    Sleep(wait);

    // A manifestation-tolerant device must come back to dfuIDLE before its port is cycled. A
    // device with neither bit set is cycled directly. A will-detach device that is not tolerant is
    // left to detach itself.
    if (attributes & DFU_ATTR_BIT_MANIFESTATION_TOLERANT) {
        DFUSTATUS after{};
        if (req.DfuGetStatus(h.Get(), after) != DFU_RESULT_OK) return Fail("Failed to get status");
        if (after.bStatus != DFU_STATUS_OK) {
            text.Format("Invalid Status (%s)", DfuStatusText(after.bStatus));
            return Fail(text);
        }
        if (after.bState != DFU_STATE_dfuIDLE) {
            text.Format("Invalid State (%s)", DfuStateText(after.bState));
            return Fail(text);
        }
        req.DfuCyclePort(h.Get());
    } else if (!(attributes & DFU_ATTR_BIT_WILL_DETACH)) {
        req.DfuCyclePort(h.Get());
    }
    h.Close();
    // The success line comes once the device is closed; the second wait follows it.
    panel.AddTraceLine(userSettings ? "Successfully erased User Settings..." : "Successfully erased serial flash...");
    Sleep(wait);
    return true;
}
