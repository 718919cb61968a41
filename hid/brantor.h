#pragma once
// The command-protocol device: commands as output or feature reports, and input reports 0x06,
// 0x07, 0x09 and 0x0A parsed into one record that the notification window receives.
#include "hid/hid_device.h"

// The parsed record; each taken report overwrites it.
struct BRANTOR_REPORT {
    SYSTEMTIME stArrival;  // from the report's _HID_REPORT_INFO
    CHIDDevice* pDevice;
    BYTE bReportID;
    DWORD dwStatus;        // bits 0 and 1 from report 0x06
    BYTE bData1;           // report 0x07: bytes 1 and 2, and its data from byte 3
    BYTE bData2;
    BYTE* pData;           // into the reader's buffer, which the next read reuses
    BYTE abValues[4];      // report 0x09: bytes 1 to 4
    DWORD dwStatus2;       // bits 0 and 1 from report 0x0A
};

class BRANTOR_API CBrantor : public CHIDDevice {
public:
    CBrantor(HANDLE hDevice, HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData, HWND hNotifyWnd,
             BOOL bOwnsHandle);
    CBrantor(const CBrantor& other) = default;
    CBrantor& operator=(const CBrantor& other) = default;
    ~CBrantor() override;

    // useFeature 1 sends the command as a feature report, anything else as an output report.
    BOOL Ack(BYTE useFeature, BYTE a, BYTE b);
    BOOL EnableDevice(BYTE useFeature);
    BOOL DisableDevice(BYTE useFeature);
    BOOL SelfTest(BYTE useFeature, BYTE value);
    BOOL RequestGATReport(BYTE useFeature);
    BOOL CalculateCRC(BYTE useFeature, DWORD seed);

    int OnReportReceived(_HID_REPORT_INFO* pInfo) override;
    static void OnReportProcessedCallback(HWND hWnd, UINT uMsg, ULONG_PTR dwData, LRESULT lResult);
    static void LogMessage(char* pszText, int bWithTime);

    BRANTOR_REPORT* GetParsedReport() { return &m_Report; }

private:
    BOOL SendCommand(BYTE useFeature, const BYTE* command, DWORD length);
    BRANTOR_REPORT m_Report{};
};
