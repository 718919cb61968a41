#pragma once
// The request layer: one panel operation per DFU driver call. Each turns the driver's success
// flag into a result code and, for most requests, tells the user in the program's own words when
// the request failed. A request that failed because the device is gone (the driver's error code,
// left by the driver call as the thread's last error) shows nothing and gives
// DFU_RESULT_NOT_PRESENT, so that its caller ends at once with one message. Keeps no state and
// takes no lock; runs on whichever thread calls it.
#include "dfu/dfu_driver.h"
#include "dfu/dfu_vocabulary.h"
#include "dfu/device_info.h"
#include "dfu/panel_services.h"

// Where OpenSelectedDfuDevice finds its device: the combo box's current entry and the record
// that entry describes (the device table).
class IDfuComboSource {
public:
    virtual ~IDfuComboSource() = default;
    virtual int ComboSelection() = 0;                // -1 when nothing is selected
    virtual DEVICEINFO* ComboRecord(int index) = 0;  // null when that entry has no record
};


class CDfuRequests {
public:
    CDfuRequests(IPanel& panel, IDfuDriver& driver) : m_panel(panel), m_driver(driver) {}
    void SetComboSource(IDfuComboSource* source) { m_combo = source; }

    DWORD OpenSelectedDfuDevice(HANDLE& handle);
    DWORD OpenDfuDevice(const CString& path, HANDLE& handle);
    DWORD CloseDfuDevice(HANDLE handle);
    DWORD DfuGetDeviceDescriptor(HANDLE handle, USB_DEVICE_DESCRIPTOR& desc);
    DWORD DfuGetConfigDescriptor(HANDLE handle, USB_CONFIGURATION_DESCRIPTOR& desc);
    DWORD DfuGetInterfaceDescriptor(HANDLE handle, USB_INTERFACE_DESCRIPTOR& desc);
    DWORD DfuGetDfuDescriptors(HANDLE handle, _DFU_DESCRIPTORS& desc);
    DWORD DfuGetStringDescriptor(HANDLE handle, UCHAR index, char* text, USHORT length);
    // A further string of a session whose first string request (the one above) woke the printer:
    // asked once, without the probe and its pause. Failure is quiet: the caller decides.
    bool DfuGetFurtherStringDescriptor(HANDLE handle, UCHAR index, char* text, USHORT length);
    DWORD DfuDetach(HANDLE handle, USHORT timeoutMs);
    DWORD DfuGetState(HANDLE handle, UCHAR& state);
    DWORD DfuGetStatus(HANDLE handle, DFUSTATUS& status);
    DWORD DfuClearStatus(HANDLE handle);
    DWORD DfuAbort(HANDLE handle);
    DWORD DfuUploadBlock(HANDLE handle, DFU_TRANSFER_BUFFER* buffer, DWORD length);
    DWORD DfuDownloadBlock(HANDLE handle, DFU_TRANSFER_BUFFER* buffer, DWORD length);
    DWORD DfuGetDriverVersion(HANDLE handle, _VTUSB_DRIVER_VERSION& version);
    DWORD DfuResetPort(HANDLE handle);
    DWORD DfuCyclePort(HANDLE handle);

    IPanel& Panel() { return m_panel; }

private:
    DWORD Stalled(DWORD ok, const char* text);
    // The result of a driver call that failed: DFU_RESULT_NOT_PRESENT when the device is gone, else 0.
    DWORD Failed();

    IPanel& m_panel;
    IDfuDriver& m_driver;
    IDfuComboSource* m_combo = nullptr;
};

// An open device handle that is closed on every way out of its scope, a cancelled worker's
// unwinding included.
class CDfuDeviceHandle {
public:
    explicit CDfuDeviceHandle(CDfuRequests& requests) : m_req(requests) {}
    ~CDfuDeviceHandle() { Close(); }
    CDfuDeviceHandle(const CDfuDeviceHandle&) = delete;
    CDfuDeviceHandle& operator=(const CDfuDeviceHandle&) = delete;

    HANDLE& Ref() { return m_h; }
    HANDLE Get() const { return m_h; }
    bool IsOpen() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void Close()
    {
        if (IsOpen()) m_req.CloseDfuDevice(m_h);
        m_h = INVALID_HANDLE_VALUE;
    }

private:
    CDfuRequests& m_req;
    HANDLE m_h = INVALID_HANDLE_VALUE;
};
