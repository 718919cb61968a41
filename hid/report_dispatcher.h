#pragma once
// The report reader of a CHIDDevice: reads input reports and hands each to the device or, if the
// device does not take it, to the notification window.
#include "hid/hid_report.h"
#include "hid/thread_ex.h"

class BRANTOR_API CHIDReportDispatcher : public CThreadEx {
public:
    CHIDReportDispatcher(HWND hNotifyWnd, CHIDDevice* pDevice) : m_hNotifyWnd(hNotifyWnd), m_pDevice(pDevice) {}
    ~CHIDReportDispatcher() override;
    DWORD Run() override;

    void SetNotificationWnd(HWND hWnd) { m_hNotifyWnd = hWnd; }

private:
    static void OnReportDelivered(HWND hWnd, UINT uMsg, ULONG_PTR dwData, LRESULT lResult);
    HWND m_hNotifyWnd;
    CHIDDevice* m_pDevice;
};
