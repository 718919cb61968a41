#include "hid/report_dispatcher.h"

#include <new>
#include <unordered_set>
#include <vector>

#include "hid/hid_device.h"
#include "platform/win/devio/devio.h"

namespace {

// Reports handed to the notification window whose completion has not come back yet. Completion
// callbacks run on the reader thread, so each reader keeps its own set.
thread_local std::unordered_set<_HID_REPORT_INFO*> t_inFlight;

void FreeReport(_HID_REPORT_INFO* info)
{
    delete[] info->pReport;
    delete info;
}

// Reports still with the window when their reader ended: their completion will never come (it
// is delivered through the reader's queue), yet the window may still read them. Kept until the
// library is unloaded rather than freed under the window.
struct Orphans {
    CRITICAL_SECTION cs;
    std::vector<_HID_REPORT_INFO*> reports;
    ~Orphans()
    {
        for (auto* r : reports) FreeReport(r);
    }
};
Orphans g_orphans;

bool DeviceGone(DWORD error) { return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_INVALID_HANDLE; }

// The read in flight and its buffer: on every way out, a pending read is cancelled and awaited
// before the buffer is freed, and unanswered reports are handed over to the orphans.
class ReadState {
public:
    ReadState(HANDLE device, DWORD length) : m_device(device), m_length(length) {}
    ~ReadState()
    {
        platform::CancellationShield shield;
        if (m_pending) {
            CancelIo(m_device);
            DWORD n = 0;
            GetOverlappedResult(m_device, &m_ov, &n, TRUE);
        }
        delete[] m_buffer;
        if (m_event) CloseHandle(m_event);
        MSG msg;
        PeekMessage(&msg, nullptr, WM_NULL, WM_NULL, PM_NOREMOVE);  // runs completions already back
        platform::CsLock lock(g_orphans.cs);
        g_orphans.reports.insert(g_orphans.reports.end(), t_inFlight.begin(), t_inFlight.end());
        t_inFlight.clear();
    }
    bool Init()
    {
        m_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        return m_event && NewBuffer();
    }
    bool NewBuffer()
    {
        m_buffer = new (std::nothrow) BYTE[m_length]();
        return m_buffer != nullptr;
    }

    HANDLE m_device;
    DWORD m_length;
    BYTE* m_buffer = nullptr;
    HANDLE m_event = nullptr;
    OVERLAPPED m_ov{};
    bool m_pending = false;
};

}  // namespace

CHIDReportDispatcher::~CHIDReportDispatcher() { Stop(); }  // before this part of the object goes

void CHIDReportDispatcher::OnReportDelivered(HWND, UINT, ULONG_PTR dwData, LRESULT)
{
    auto* info = reinterpret_cast<_HID_REPORT_INFO*>(dwData);
    if (t_inFlight.erase(info)) FreeReport(info);
}

DWORD CHIDReportDispatcher::Run()
{
    HANDLE hDevice = m_pDevice->GetHandle();
    DWORD length = m_pDevice->GetInputReportMaxSize();
    if (!hDevice || hDevice == INVALID_HANDLE_VALUE || length == 0) {
        WaitForSingleObject(m_hStopEvent, INFINITE);  // nothing to read: just wait to be stopped
        return 0;
    }
    ReadState st(hDevice, length);
    MSG msg;
    PeekMessage(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the completions come through this queue
    if (!st.Init()) return 0;

    for (;;) {
        PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
        ResetEvent(st.m_event);
        st.m_ov = OVERLAPPED{};
        st.m_ov.hEvent = st.m_event;
        st.m_pending = true;
        if (!ReadFile(hDevice, st.m_buffer, length, nullptr, &st.m_ov) && GetLastError() != ERROR_IO_PENDING) {
            st.m_pending = false;
            if (DeviceGone(GetLastError())) break;
        }
        HANDLE waits[2] = {m_hStopEvent, st.m_event};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;

        DWORD bytes = 0;
        BOOL ok = GetOverlappedResult(hDevice, &st.m_ov, &bytes, FALSE);
        st.m_pending = false;
        if (!ok || bytes == 0) {
            // A vanished device would fail every read at once: wait to be stopped instead of spinning.
            if (!ok && DeviceGone(GetLastError())) break;
            continue;  // a read that failed is simply started again
        }
        auto* info = new (std::nothrow) _HID_REPORT_INFO{};
        if (!info) continue;
        GetSystemTime(&info->stArrival);
        info->pDevice = m_pDevice;
        info->dwDataLength = bytes - 1;
        info->pReport = st.m_buffer;
        if (m_pDevice->OnReportReceived(info)) {
            delete info;  // the device took it; the buffer serves the next read
            continue;
        }
        t_inFlight.insert(info);
        if (!SendMessageCallback(m_hNotifyWnd, WM_HID_REPORT_RECEIVED, reinterpret_cast<WPARAM>(info), 0,
                                 OnReportDelivered, reinterpret_cast<ULONG_PTR>(info))) {
            t_inFlight.erase(info);  // no window to take it: the buffer serves the next read
            delete info;
            continue;
        }
        if (!st.NewBuffer()) break;  // the old one now belongs to the window until it is done
    }
    if (!st.m_pending) WaitForSingleObject(m_hStopEvent, INFINITE);  // a vanished device: wait to be stopped
    return 0;
}
