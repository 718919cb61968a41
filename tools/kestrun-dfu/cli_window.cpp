/*
 * Runs one thread that owns a message window. Start creates the wake and ready events, launches
 * Loop and blocks until the window exists. Loop dispatches messages each time the wake event
 * fires, running the functions Run hands over and passing device-change broadcasts to the handler.
 * Stop sets the quit flag, wakes the loop, joins the thread and closes the handles.
 */
#include "tools/kestrun-dfu/cli_window.h"

#include <algorithm>

#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"

namespace kdfu {
namespace {

// A function another thread hands the window thread (lParam: the std::function).
constexpr UINT WM_CLI_RUN = WM_APP + 0x201;

}  // namespace

void CliWindow::Start(Handlers handlers)
{
    if (m_thread)
        return;
    m_handlers = std::move(handlers);
    m_quit = false;
    // m_wake auto-resets, so each signal releases one pass of the loop; m_ready is manual-reset
    // and stays set once the window exists.
    m_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = platform::StartThread([this] { return Loop(); });
    // Waiting here ensures m_window and m_threadId are set before any Run call can use them.
    WaitForSingleObject(m_ready, INFINITE);
}

void CliWindow::Stop()
{
    if (!m_thread)
        return;
    m_quit = true;
    // m_quit is set before the wake, so the loop sees it when it next checks the flag.
    SetEvent(m_wake);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_wake);
    CloseHandle(m_ready);
    m_thread = m_wake = m_ready = nullptr;
    m_window = nullptr;
}

bool CliWindow::IsWindowThread() const { return m_thread && GetCurrentThreadId() == m_threadId; }

void CliWindow::Run(const std::function<void()>& fn)
{
    if (!m_thread || IsWindowThread()) {
        fn();
        return;
    }
    // SendMessage blocks until the window procedure has run fn, so the address of the caller's fn
    // stays valid for the whole call.
    SendMessageA(m_window, WM_CLI_RUN, 0, reinterpret_cast<LPARAM>(&fn));
}

DWORD CliWindow::Loop()
{
    m_threadId = GetCurrentThreadId();
    // The hook captures the event handle rather than this, and setting that event ends the wait
    // below.
    const HANDLE wake = m_wake;
    platform::SetQueueWakeHook([wake] { SetEvent(wake); });
    m_window = platform::CreateMessageWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_CLI_RUN)
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
        else if (message == WM_DEVICECHANGE && m_handlers.deviceChange)
            m_handlers.deviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam));
        return TRUE;
    });
    SetEvent(m_ready);
    while (!m_quit) {
        platform::DispatchPendingMessages();
        WaitForSingleObject(wake, INFINITE);
    }
    // Whatever was still sent to the window is answered before it goes.
    platform::DispatchPendingMessages();
    DestroyWindow(m_window);
    platform::SetQueueWakeHook({});
    return 0;
}

}  // namespace kdfu
