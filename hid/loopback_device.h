#pragma once
// A HID device without hardware: while reading, whatever is written to it comes straight back
// to the notification window as a received report (message 0x0C01, sent synchronously).
#include "hid/hid_device.h"

class BRANTOR_API CHIDLoopbackDevice : public CHIDDevice {
public:
    explicit CHIDLoopbackDevice(HWND hNotifyWnd);
    CHIDLoopbackDevice(const CHIDLoopbackDevice& other) = default;
    CHIDLoopbackDevice& operator=(const CHIDLoopbackDevice& other) = default;
    ~CHIDLoopbackDevice() override;

    BOOL ReadReports() override;
    void CancelReadReports() override;
    // Both always return TRUE; they echo only while reading.
    BOOL WriteReport(_HID_REPORT* pReport) override;
    BOOL SetFeature(_HID_REPORT* pReport) override;
    char* GetManufacturerString() override;
    char* GetProductString() override;
    char* GetSerialNumberString() override;
    virtual USAGE GetTopLevelUsagePage() { return 0; }
    virtual USAGE GetTopLevelUsage() { return 0; }

protected:
    void SendLoopback(_HID_REPORT* pReport);

private:
    bool m_bReading = false;
};
