#include "dfuif/halvex.h"

#include <cstring>

#include "platform/win/devio/devio.h"
#include "platform/win/handles.h"

namespace {

// One synchronous control call; its byte count is dropped.
DWORD Call(HANDLE handle, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength)
{
    DWORD returned = 0;
    return DeviceIoControl(handle, code, in, inLength, out, outLength, &returned, nullptr) ? 1 : 0;
}

// A control call whose reply is a whole record: fewer bytes than the record is a failure (the
// record would be left as it was, zeros as often as not), never a success.
DWORD CallForRecord(HANDLE handle, DWORD code, void* out, DWORD outLength)
{
    DWORD returned = 0;
    if (!DeviceIoControl(handle, code, nullptr, 0, out, outLength, &returned, nullptr)) return 0;
    if (returned >= outLength) return 1;
    SetLastError(ERROR_INVALID_DATA);
    return 0;
}

}  // namespace

int nHalvex = 0;
int fnHalvex() { return 42; }

CHalvex::CHalvex() = default;
CHalvex& CHalvex::operator=(const CHalvex&) { return *this; }

DWORD CHalvex::DFU_Open(LPCSTR devicePath, HANDLE& handle)
{
    handle = INVALID_HANDLE_VALUE;
    handle = CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

DWORD CHalvex::DFU_Close(HANDLE handle)
{
    CloseHandle(handle);
    return 1;
}

DWORD CHalvex::DFU_EnumGetNumberOfDevices(HANDLE handle, UCHAR* count)
{
    return Call(handle, IOCTL_DFU_GET_DEVICE_COUNT, nullptr, 0, count, 1);
}

DWORD CHalvex::DFU_GetDeviceDescriptor(HANDLE handle, USB_DEVICE_DESCRIPTOR* descriptor)
{
    return CallForRecord(handle, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, descriptor, sizeof *descriptor);
}

DWORD CHalvex::DFU_GetConfigDescriptor(HANDLE handle, USB_CONFIGURATION_DESCRIPTOR* descriptor)
{
    return CallForRecord(handle, IOCTL_DFU_GET_CONFIG_DESCRIPTOR, descriptor, sizeof *descriptor);
}

DWORD CHalvex::DFU_GetInterfaceDescriptor(HANDLE handle, USB_INTERFACE_DESCRIPTOR* descriptor)
{
    // The call asks for 10 bytes while the record has 9: it goes through a local buffer so that
    // nothing can land behind the caller's record.
    UCHAR reply[sizeof(USB_INTERFACE_DESCRIPTOR) + 1];
    std::memcpy(reply, descriptor, sizeof *descriptor);
    DWORD ok = Call(handle, IOCTL_DFU_GET_INTERFACE_DESCRIPTOR, nullptr, 0, reply, sizeof reply);
    std::memcpy(descriptor, reply, sizeof *descriptor);
    return ok;
}

DWORD CHalvex::DFU_GetDFUDescriptors(HANDLE handle, _DFU_DESCRIPTORS* descriptors)
{
    return Call(handle, IOCTL_DFU_GET_DFU_DESCRIPTORS, nullptr, 0, descriptors, sizeof *descriptors);
}

DWORD CHalvex::DFU_GetStringDescriptor(HANDLE handle, UCHAR index, USHORT languageId, char* text, USHORT textLength)
{
    DFU_DESCRIPTOR_REQUEST request;  // byte 1 is not initialised: the driver does not look at it
    request.Index = index;
    request.LanguageId = languageId;
    UCHAR descriptor[255];
    DWORD returned = 0;
    if (!DeviceIoControl(handle, IOCTL_DFU_GET_STRING_DESCRIPTOR, &request, sizeof request, descriptor, sizeof descriptor,
                         &returned, nullptr))
        return 0;
    if (textLength == 0) return 1;  // no room even for the terminating NUL
    DWORD n = returned < textLength ? returned : textLength;
    DWORD k = 0;
    for (DWORD offset = 2; offset < n; offset += 2) text[k++] = static_cast<char>(descriptor[offset]);
    text[k] = 0;
    return 1;
}

DWORD CHalvex::DFU_Detach(HANDLE handle, USHORT timeoutMs)
{
    return Call(handle, IOCTL_DFU_DETACH, &timeoutMs, sizeof timeoutMs, nullptr, 0);
}

DWORD CHalvex::DFU_Getstate(HANDLE handle, UCHAR* state) { return Call(handle, IOCTL_DFU_GETSTATE, nullptr, 0, state, 1); }

DWORD CHalvex::DFU_Getstatus(HANDLE handle, DFUSTATUS* status)
{
    return Call(handle, IOCTL_DFU_GETSTATUS, nullptr, 0, status, sizeof *status);
}

DWORD CHalvex::DFU_Clrstatus(HANDLE handle) { return Call(handle, IOCTL_DFU_CLRSTATUS, nullptr, 0, nullptr, 0); }

DWORD CHalvex::DFU_Abort(HANDLE handle) { return Call(handle, IOCTL_DFU_ABORT, nullptr, 0, nullptr, 0); }

DWORD CHalvex::DFU_Upload(HANDLE handle, void* buffer, DWORD length)
{
    return Call(handle, IOCTL_DFU_UPLOAD, buffer, length, buffer, length);
}

DWORD CHalvex::DFU_Dnload(HANDLE handle, void* buffer, DWORD length)
{
    return Call(handle, IOCTL_DFU_DNLOAD, buffer, length, nullptr, 0);
}

DWORD CHalvex::DFU_DriverVersion(HANDLE handle, _VTUSB_DRIVER_VERSION* version)
{
    return Call(handle, IOCTL_DFU_GET_DRIVER_VERSION, nullptr, 0, version, sizeof *version);
}

DWORD CHalvex::DFU_USBResetPort(HANDLE handle) { return Call(handle, IOCTL_DFU_RESET_PORT, nullptr, 0, nullptr, 0); }

DWORD CHalvex::DFU_USBCyclePort(HANDLE handle) { return Call(handle, IOCTL_DFU_CYCLE_PORT, nullptr, 0, nullptr, 0); }
