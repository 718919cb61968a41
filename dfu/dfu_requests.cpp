/*
 * Turns each driver call into a result code. Failed classifies a failed call by the thread's last
 * error, which the driver leaves behind. Stalled adds a user-facing box for any failure that is
 * not a vanished device. The last error is per thread and overwritten by later system calls, so
 * each classification runs straight after its driver call and before any box.
 */
#include "dfu/dfu_requests.h"

#include "platform/win/clock.h"
#include "platform/win/error.h"
#include "platform/win/message_box.h"

namespace {
// The language id sent with every string request, the probe included.
constexpr USHORT kLangUsEnglish = 0x0409;
constexpr USHORT kStringProbeLength = 4;
constexpr DWORD kStringRetryPauseMs = 100;

bool DfuDeviceGoneError(DWORD error)
{
    // Not connected: the bus lost the printer under the request. Access denied on a handle that
    // is already open: the driver refuses requests while its device is being removed. File not
    // found: the device object itself has gone.
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND;
}
}  // namespace

// Reads GetLastError, so it must run before anything else that could set the last error. 0 stands
// for an ordinary failure.
DWORD CDfuRequests::Failed()
{
    return DfuDeviceGoneError(GetLastError()) ? DFU_RESULT_NOT_PRESENT : 0;
}

DWORD CDfuRequests::Stalled(DWORD ok, const char* text)
{
    // Any nonzero flag from the driver counts as success.
    if (ok) return DFU_RESULT_OK;
    // A device that left did not stall: its caller says so once, no box per request.
    if (const DWORD result = Failed()) return result;
    // The box comes after Failed, so its own system calls cannot replace the error before it is
    // read.
    m_panel.Prompt(text, "Error", MB_OK);
    return 0;
}

DWORD CDfuRequests::OpenSelectedDfuDevice(HANDLE& handle)
{
    // A request layer without a combo source behaves as if nothing were selected.
    const int sel = m_combo ? m_combo->ComboSelection() : -1;
    if (sel < 0) return DFU_RESULT_NO_SELECTION;
    DEVICEINFO* dev = m_combo->ComboRecord(sel);
    if (!dev) return DFU_RESULT_NOT_PRESENT;
    return OpenDfuDevice(dev->m_strPath, handle);
}

DWORD CDfuRequests::OpenDfuDevice(const CString& path, HANDLE& handle)
{
    // Preset so that a driver open which never writes the handle still counts as a failure; a null
    // handle counts as one too.
    handle = INVALID_HANDLE_VALUE;
    m_driver.DFU_Open(path, handle);
    return handle == INVALID_HANDLE_VALUE || handle == nullptr ? DFU_RESULT_NOT_PRESENT : DFU_RESULT_OK;
}

DWORD CDfuRequests::CloseDfuDevice(HANDLE handle)
{
    // The driver's close is not checked, and the result is always OK.
    m_driver.DFU_Close(handle);
    return DFU_RESULT_OK;
}

DWORD CDfuRequests::DfuGetDeviceDescriptor(HANDLE handle, USB_DEVICE_DESCRIPTOR& desc)
{
    return Stalled(m_driver.DFU_GetDeviceDescriptor(handle, &desc), "Command Get Device Descriptor Stalled.");
}

DWORD CDfuRequests::DfuGetConfigDescriptor(HANDLE handle, USB_CONFIGURATION_DESCRIPTOR& desc)
{
    return Stalled(m_driver.DFU_GetConfigDescriptor(handle, &desc), "Command Get Config Descriptor Stalled.");
}

DWORD CDfuRequests::DfuGetInterfaceDescriptor(HANDLE handle, USB_INTERFACE_DESCRIPTOR& desc)
{
    return Stalled(m_driver.DFU_GetInterfaceDescriptor(handle, &desc), "Command Get Interface Descriptor Stalled.");
}

DWORD CDfuRequests::DfuGetDfuDescriptors(HANDLE handle, _DFU_DESCRIPTORS& desc)
{
    return Stalled(m_driver.DFU_GetDFUDescriptors(handle, &desc), "Command Get DFU Descriptors Stalled.");
}

DWORD CDfuRequests::DfuGetStringDescriptor(HANDLE handle, UCHAR index, char* text, USHORT length)
{
    // Some printers answer the first string request of a session wrongly; the short probe wakes
    // them and only the second answer counts.
    char probe[kStringProbeLength + 1] = {};
    // The probe's text and result are thrown away.
    m_driver.DFU_GetStringDescriptor(handle, index, kLangUsEnglish, probe, kStringProbeLength);
    Sleep(kStringRetryPauseMs);
    if (m_driver.DFU_GetStringDescriptor(handle, index, kLangUsEnglish, text, length)) return DFU_RESULT_OK;
    if (const DWORD result = Failed()) return result;
    // A stalled string goes to the trace rather than a box, so several failing strings do not each
    // pop up.
    m_panel.AddTraceLine("Command Get String Descriptor Stalled.");
    return 0;
}

bool CDfuRequests::DfuGetFurtherStringDescriptor(HANDLE handle, UCHAR index, char* text, USHORT length)
{
    // Returns the plain driver flag, with no probe, no last-error check and no message.
    return m_driver.DFU_GetStringDescriptor(handle, index, kLangUsEnglish, text, length);
}

DWORD CDfuRequests::DfuDetach(HANDLE handle, USHORT timeoutMs)
{
    return Stalled(m_driver.DFU_Detach(handle, timeoutMs), "Command Detach Stalled.");
}

DWORD CDfuRequests::DfuGetState(HANDLE handle, UCHAR& state)
{
    // A failed call takes the same path as the other stalled requests.
    if (!m_driver.DFU_Getstate(handle, &state)) return Stalled(0, "Command Get State Stalled.");
    // A state byte at or above DFU_STATE_INVALID is shown in a box and replaced by
    // DFU_STATE_INVALID, so a caller comparing against a valid state sees no match.
    if (state >= DFU_STATE_INVALID) {
        CString text;
        text.Format("Received invalid state (0x%x) from device.\n", state);
        m_panel.Prompt(text, "Error", MB_OK);
        state = DFU_STATE_INVALID;
        return DFU_RESULT_INVALID_CODE;
    }
    return DFU_RESULT_OK;
}

DWORD CDfuRequests::DfuGetStatus(HANDLE handle, DFUSTATUS& status)
{
    // Unlike GetState, a failed GetStatus shows no box; its callers word the failure themselves.
    if (!m_driver.DFU_Getstatus(handle, &status)) return Failed();
    if (status.bStatus >= DFU_STATUS_INVALID) {
        CString text;
        text.Format("Received invalid status (0x%x) from device.\n", status.bStatus);
        m_panel.Prompt(text, "Error", MB_OK);
        status.bStatus = DFU_STATUS_INVALID;
        return DFU_RESULT_INVALID_CODE;
    }
    return DFU_RESULT_OK;
}

DWORD CDfuRequests::DfuClearStatus(HANDLE handle)
{
    return Stalled(m_driver.DFU_Clrstatus(handle), "Command Clear Status Stalled.");
}

DWORD CDfuRequests::DfuAbort(HANDLE handle) { return Stalled(m_driver.DFU_Abort(handle), "Command ABort Stalled."); }

DWORD CDfuRequests::DfuUploadBlock(HANDLE handle, DFU_TRANSFER_BUFFER* buffer, DWORD length)
{
    // The transfer, version and port requests fail quietly and leave the message to the caller.
    return m_driver.DFU_Upload(handle, buffer, length) ? DFU_RESULT_OK : Failed();
}

DWORD CDfuRequests::DfuDownloadBlock(HANDLE handle, DFU_TRANSFER_BUFFER* buffer, DWORD length)
{
    return m_driver.DFU_Dnload(handle, buffer, length) ? DFU_RESULT_OK : Failed();
}

DWORD CDfuRequests::DfuGetDriverVersion(HANDLE handle, _VTUSB_DRIVER_VERSION& version)
{
    return m_driver.DFU_DriverVersion(handle, &version) ? DFU_RESULT_OK : Failed();
}

DWORD CDfuRequests::DfuResetPort(HANDLE handle) { return m_driver.DFU_USBResetPort(handle) ? DFU_RESULT_OK : Failed(); }

DWORD CDfuRequests::DfuCyclePort(HANDLE handle) { return m_driver.DFU_USBCyclePort(handle) ? DFU_RESULT_OK : Failed(); }
