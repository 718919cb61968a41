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
    m_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = platform::StartThread([this] { return Loop(); });
    WaitForSingleObject(m_ready, INFINITE);
}

void CliWindow::Stop()
{
    if (!m_thread)
        return;
    m_quit = true;
    SetEvent(m_wake);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_wake);
    CloseHandle(m_ready);
    m_thread = m_wake = m_ready = nullptr;
    m_window = nullptr;
    std::lock_guard lock(m_lock);
    m_timers.clear();
}

bool CliWindow::IsWindowThread() const { return m_thread && GetCurrentThreadId() == m_threadId; }

void CliWindow::Run(const std::function<void()>& fn)
{
    if (!m_thread || IsWindowThread()) {
        fn();
        return;
    }
    SendMessageA(m_window, WM_CLI_RUN, 0, reinterpret_cast<LPARAM>(&fn));
}

void CliWindow::SetTimer(UINT id, UINT periodMs)
{
    {
        std::lock_guard lock(m_lock);
        m_timers[id] = Timer{periodMs, platform::ScaledNowMs() + periodMs};
    }
    if (m_wake)
        SetEvent(m_wake);
}

void CliWindow::KillTimer(UINT id)
{
    std::lock_guard lock(m_lock);
    m_timers.erase(id);
}

UINT CliWindow::TakeDueTimer(DWORD& waitMs)
{
    std::lock_guard lock(m_lock);
    const std::uint64_t now = platform::ScaledNowMs();
    std::uint64_t next = UINT64_MAX;
    for (auto& [id, t] : m_timers) {
        if (t.due <= now) {
            t.due = now + t.period;
            return id;
        }
        next = std::min(next, t.due);
    }
    waitMs = next == UINT64_MAX ? INFINITE : static_cast<DWORD>(next - now);
    return 0;
}

DWORD CliWindow::Loop()
{
    m_threadId = GetCurrentThreadId();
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
        DWORD waitMs = INFINITE;
        // One firing at a time, each outside the timers' lock, as the window thread runs them.
        if (const UINT id = TakeDueTimer(waitMs)) {
            if (m_handlers.timer)
                m_handlers.timer(id);
            continue;
        }
        WaitForSingleObject(wake, waitMs);
    }
    // Whatever was still sent to the window is answered before it goes.
    platform::DispatchPendingMessages();
    DestroyWindow(m_window);
    platform::SetQueueWakeHook({});
    return 0;
}

}  // namespace kdfu
