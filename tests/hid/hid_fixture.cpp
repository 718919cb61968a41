/*
 * Runs the test thread's message loop and records what a simulated HID device posts to a hidden
 * window. PumpUntil dispatches messages until a condition holds or a time limit passes, with a
 * watchdog thread keeping GetMessage from blocking forever. SimDeviceTest creates the window in
 * SetUp, attaches the simulated device in Attach, and in TearDown checks that the test left no
 * extra handles open.
 */
#include "hid_fixture.h"

#include "hid/brantor.h"
#include "platform/win/windows.h"

namespace hidtest {

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    // A watchdog wakes the pump if nothing else does, so a missing message fails instead of hanging.
    DWORD me = GetCurrentThreadId();
    HANDLE finished = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Posts WM_NULL every 20 ms until the manual-reset event is set, so GetMessage returns often
    // enough for the timeout to be checked.
    HANDLE watchdog = platform::StartThread([=] {
        while (WaitForSingleObject(finished, 20) == WAIT_TIMEOUT) PostThreadMessage(me, WM_NULL, 0, 0);
        return DWORD{0};
    });
    DWORD start = GetTickCount();
    // Checked before pumping, so a condition that already holds returns true without dispatching
    // anything.
    bool ok = done();
    MSG msg;
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap; GetMessage
    // returning 0 or -1 also ends the loop.
    while (!ok && GetTickCount() - start < timeoutMs && GetMessage(&msg, nullptr, 0, 0) > 0) {
        DispatchMessage(&msg);
        ok = done();
    }
    SetEvent(finished);
    WaitForSingleObject(watchdog, INFINITE);
    CloseHandle(watchdog);
    CloseHandle(finished);
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    return ok;
}

void SimDeviceTest::SetUp()
{
    // Counted before the window exists, so TearDown also catches handles the window or device left
    // behind.
    m_handles = platform::OpenHandleCount();
    window = platform::CreateMessageWindow([this](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        if (m == WM_HID_REPORT_RECEIVED) {
            auto* info = reinterpret_cast<_HID_REPORT_INFO*>(wp);
            received.push_back({m, std::vector<BYTE>(info->pReport, info->pReport + info->dwDataLength + 1),
                                info->dwDataLength, 0});
        } else if (m == WM_BRANTOR_REPORT_PARSED) {
            auto* r = reinterpret_cast<BRANTOR_REPORT*>(wp);
            // Keeps only the low two bits of dwStatus.
            received.push_back({m, {r->bReportID}, 0, static_cast<BYTE>(r->dwStatus & 3)});
        }
        return 0;
    });
}

void SimDeviceTest::Attach(sim::SimHidConfig config)
{
    sim = sim::SimHidDevice::Create(std::move(config));
    path = sim->Attach();
}

void SimDeviceTest::TearDown()
{
    if (sim) sim->Detach();
    DestroyWindow(window);
    EXPECT_EQ(platform::OpenHandleCount(), m_handles);
}

}  // namespace hidtest
