#pragma once
// The DFU driver interface library as the engine sees it: CHalvex's methods, one virtual table,
// so the engine runs the same against Halvex and against a test double. Every method returns
// nonzero for success and 0 for failure, exactly as CHalvex does; after a failure the thread's
// last error says why (ERROR_DEVICE_NOT_CONNECTED for a device that is gone).
#include "contracts/dfu_ioctl.h"
#include "platform/usb/usb_records.h"
#include "platform/win/types.h"

class IDfuDriver {
public:
    virtual ~IDfuDriver() = default;
    virtual DWORD DFU_Open(const char* path, HANDLE& handle) = 0;
    virtual DWORD DFU_Close(HANDLE handle) = 0;
    virtual DWORD DFU_GetDeviceDescriptor(HANDLE handle, USB_DEVICE_DESCRIPTOR* desc) = 0;
    virtual DWORD DFU_GetConfigDescriptor(HANDLE handle, USB_CONFIGURATION_DESCRIPTOR* desc) = 0;
    virtual DWORD DFU_GetInterfaceDescriptor(HANDLE handle, USB_INTERFACE_DESCRIPTOR* desc) = 0;
    virtual DWORD DFU_GetDFUDescriptors(HANDLE handle, _DFU_DESCRIPTORS* desc) = 0;
    virtual DWORD DFU_GetStringDescriptor(HANDLE handle, UCHAR index, USHORT languageId, char* text, USHORT length) = 0;
    virtual DWORD DFU_Detach(HANDLE handle, USHORT timeoutMs) = 0;
    virtual DWORD DFU_Getstate(HANDLE handle, UCHAR* state) = 0;
    virtual DWORD DFU_Getstatus(HANDLE handle, DFUSTATUS* status) = 0;
    virtual DWORD DFU_Clrstatus(HANDLE handle) = 0;
    virtual DWORD DFU_Abort(HANDLE handle) = 0;
    virtual DWORD DFU_Upload(HANDLE handle, DFU_TRANSFER_BUFFER* buffer, DWORD length) = 0;
    virtual DWORD DFU_Dnload(HANDLE handle, DFU_TRANSFER_BUFFER* buffer, DWORD length) = 0;
    virtual DWORD DFU_DriverVersion(HANDLE handle, _VTUSB_DRIVER_VERSION* version) = 0;
    virtual DWORD DFU_USBResetPort(HANDLE handle) = 0;
    virtual DWORD DFU_USBCyclePort(HANDLE handle) = 0;
};

// Adapts any class with CHalvex's non-virtual methods (CHalvex itself) to the table above.
template <class Halvex>
class CHalvexDriver : public IDfuDriver {
public:
    explicit CHalvexDriver(Halvex& halvex) : m_h(halvex) {}
    DWORD DFU_Open(const char* path, HANDLE& handle) override { return m_h.DFU_Open(path, handle); }
    DWORD DFU_Close(HANDLE handle) override { return m_h.DFU_Close(handle); }
    DWORD DFU_GetDeviceDescriptor(HANDLE h, USB_DEVICE_DESCRIPTOR* d) override { return m_h.DFU_GetDeviceDescriptor(h, d); }
    DWORD DFU_GetConfigDescriptor(HANDLE h, USB_CONFIGURATION_DESCRIPTOR* d) override { return m_h.DFU_GetConfigDescriptor(h, d); }
    DWORD DFU_GetInterfaceDescriptor(HANDLE h, USB_INTERFACE_DESCRIPTOR* d) override { return m_h.DFU_GetInterfaceDescriptor(h, d); }
    DWORD DFU_GetDFUDescriptors(HANDLE h, _DFU_DESCRIPTORS* d) override { return m_h.DFU_GetDFUDescriptors(h, d); }
    DWORD DFU_GetStringDescriptor(HANDLE h, UCHAR i, USHORT lang, char* t, USHORT n) override
    {
        return m_h.DFU_GetStringDescriptor(h, i, lang, t, n);
    }
    DWORD DFU_Detach(HANDLE h, USHORT t) override { return m_h.DFU_Detach(h, t); }
    DWORD DFU_Getstate(HANDLE h, UCHAR* s) override { return m_h.DFU_Getstate(h, s); }
    DWORD DFU_Getstatus(HANDLE h, DFUSTATUS* s) override { return m_h.DFU_Getstatus(h, s); }
    DWORD DFU_Clrstatus(HANDLE h) override { return m_h.DFU_Clrstatus(h); }
    DWORD DFU_Abort(HANDLE h) override { return m_h.DFU_Abort(h); }
    DWORD DFU_Upload(HANDLE h, DFU_TRANSFER_BUFFER* b, DWORD n) override { return m_h.DFU_Upload(h, b, n); }
    DWORD DFU_Dnload(HANDLE h, DFU_TRANSFER_BUFFER* b, DWORD n) override { return m_h.DFU_Dnload(h, b, n); }
    DWORD DFU_DriverVersion(HANDLE h, _VTUSB_DRIVER_VERSION* v) override { return m_h.DFU_DriverVersion(h, v); }
    DWORD DFU_USBResetPort(HANDLE h) override { return m_h.DFU_USBResetPort(h); }
    DWORD DFU_USBCyclePort(HANDLE h) override { return m_h.DFU_USBCyclePort(h); }

private:
    Halvex& m_h;
};
