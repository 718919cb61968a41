#pragma once
// A HID device interface: attributes, capabilities, strings, report writing, feature setting,
// and a report reader thread.
#include <memory>

#include "hid/generic_device.h"
#include "hid/hid_report.h"
#include "hid/report_dispatcher.h"
#include "platform/win/hid/hidsdi.h"

class BRANTOR_API CHIDDevice : public CGenericDevice {
public:
    static const GUID HidClassGuid;      // device setup class
    static const GUID HidInterfaceGuid;  // device interface class

    CHIDDevice(HANDLE hDevice, HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData, HWND hNotifyWnd,
               BOOL bOwnsHandle);
    // A copy shares the strings (and the handle, see CGenericDevice) and has a reader of its own,
    // not started.
    CHIDDevice(const CHIDDevice& other);
    CHIDDevice& operator=(const CHIDDevice& other);
    ~CHIDDevice() override;

    int SetDriverRegKey() override { return 0; }
    virtual BOOL ReadReports();
    virtual void CancelReadReports();
    // The report buffer holds the larger of the output and feature report lengths.
    virtual BOOL WriteReport(_HID_REPORT* pReport);
    // The report buffer holds the feature report length.
    virtual BOOL SetFeature(_HID_REPORT* pReport);
    // Never null: empty when the device did not give the string.
    virtual char* GetManufacturerString() { return m_pszManufacturer.get(); }
    virtual char* GetProductString() { return m_pszProduct.get(); }
    virtual char* GetSerialNumberString() { return m_pszSerialNumber.get(); }
    // Runs on the reader thread; nonzero when the device takes the report.
    virtual int OnReportReceived(_HID_REPORT_INFO* pInfo);

    HWND GetNotificationWndHandle() const { return m_hNotifyWnd; }
    USHORT GetVendorID() const { return m_Attributes.VendorID; }
    USHORT GetProductID() const { return m_Attributes.ProductID; }
    USHORT GetVersion() const { return m_Attributes.VersionNumber; }
    USAGE GetTopLevelUsagePage() const { return m_Caps.UsagePage; }
    USAGE GetTopLevelUsage() const { return m_Caps.Usage; }
    USHORT GetInputReportMaxSize() const { return m_Caps.InputReportByteLength; }
    USHORT GetOutputReportMaxSize() const { return m_Caps.OutputReportByteLength; }
    USHORT GetFeatureReportMaxSize() const { return m_Caps.FeatureReportByteLength; }
    // The full report length: the larger of the output and feature report lengths.
    DWORD GetReportBufferSize() const;

protected:
    void SetHIDInfo();
    static std::shared_ptr<char[]> MakeString(const char* text);

    HWND m_hNotifyWnd;
    std::unique_ptr<CHIDReportDispatcher> m_pDispatcher;
    HIDP_CAPS m_Caps{};
    HIDD_ATTRIBUTES m_Attributes{};
    std::shared_ptr<char[]> m_pszManufacturer;
    std::shared_ptr<char[]> m_pszProduct;
    std::shared_ptr<char[]> m_pszSerialNumber;
};
