#pragma once
// Halvex: the class interface to the vt-usb driver. Every method opens, closes or sends exactly
// one control call on a handle the caller owns, and returns nonzero for success, 0 for failure.
// The library keeps no state, retries nothing, prints nothing and never reads the last error.
// After a failure the thread's last error is the driver's (device not connected, a stall's
// general failure, ...), or ERROR_INVALID_DATA when a descriptor came shorter than its record.
#include "contracts/dfu_ioctl.h"
#include "platform/usb/usb_records.h"
#include "platform/win/types.h"

#define HALVEX_API __attribute__((visibility("default")))

class HALVEX_API CHalvex {
public:
    CHalvex();
    CHalvex& operator=(const CHalvex&);

    DWORD DFU_Open(LPCSTR devicePath, HANDLE& handle);
    DWORD DFU_Close(HANDLE handle);
    DWORD DFU_EnumGetNumberOfDevices(HANDLE handle, UCHAR* count);
    DWORD DFU_GetDeviceDescriptor(HANDLE handle, USB_DEVICE_DESCRIPTOR* descriptor);
    DWORD DFU_GetConfigDescriptor(HANDLE handle, USB_CONFIGURATION_DESCRIPTOR* descriptor);
    DWORD DFU_GetInterfaceDescriptor(HANDLE handle, USB_INTERFACE_DESCRIPTOR* descriptor);
    DWORD DFU_GetDFUDescriptors(HANDLE handle, _DFU_DESCRIPTORS* descriptors);
    // Converts the UTF-16 string descriptor to 8 bits (the low byte of each character) into text.
    DWORD DFU_GetStringDescriptor(HANDLE handle, UCHAR index, USHORT languageId, char* text, USHORT textLength);
    DWORD DFU_Detach(HANDLE handle, USHORT timeoutMs);
    DWORD DFU_Getstate(HANDLE handle, UCHAR* state);
    DWORD DFU_Getstatus(HANDLE handle, DFUSTATUS* status);
    DWORD DFU_Clrstatus(HANDLE handle);
    DWORD DFU_Abort(HANDLE handle);
    // buffer: a DFU_TRANSFER_BUFFER of 'length' bytes (header + data).
    DWORD DFU_Upload(HANDLE handle, void* buffer, DWORD length);
    DWORD DFU_Dnload(HANDLE handle, void* buffer, DWORD length);
    DWORD DFU_DriverVersion(HANDLE handle, _VTUSB_DRIVER_VERSION* version);
    DWORD DFU_USBResetPort(HANDLE handle);
    DWORD DFU_USBCyclePort(HANDLE handle);
};

// Exported beside the class; nothing in the system uses them.
HALVEX_API int fnHalvex();
extern HALVEX_API int nHalvex;
