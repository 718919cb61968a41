#pragma once
// The tool's stand-in for the window thread, for the commands that run whole workflows: one
// thread with a message window that takes the device-change broadcasts, runs the view's calls and
// fires the SPC object's timers on the platform clock, as the panel's window thread does. Workers
// never wait for it while it waits for them: it only handles messages and timers.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "platform/win/message.h"
#include "platform/win/types.h"

namespace kdfu {

class CliWindow {
public:
    struct Handlers {
        std::function<void(UINT event, DWORD_PTR data)> deviceChange;
        std::function<void(UINT id)> timer;
    };

    CliWindow() = default;
    ~CliWindow() { Stop(); }
    CliWindow(const CliWindow&) = delete;
    CliWindow& operator=(const CliWindow&) = delete;

    // Starts the thread and returns once its window exists.
    void Start(Handlers handlers);
    // Ends the thread (timers are dropped) and joins it. Safe to call again.
    void Stop();

    HWND Handle() const { return m_window; }
    bool Running() const { return m_thread != nullptr; }
    bool IsWindowThread() const;
    // Runs fn on the window thread while the caller waits (at once when called there).
    void Run(const std::function<void()>& fn);

    // Any thread. Setting a running timer restarts it; each firing calls the timer handler on the
    // window thread.
    void SetTimer(UINT id, UINT periodMs);
    void KillTimer(UINT id);

private:
    struct Timer {
        UINT period;
        std::uint64_t due;
    };
    DWORD Loop();
    // The next timer due now, or 0; otherwise 'waitMs' says how long until one is.
    UINT TakeDueTimer(DWORD& waitMs);

    Handlers m_handlers;
    HANDLE m_thread = nullptr;
    HANDLE m_wake = nullptr;
    HANDLE m_ready = nullptr;
    HWND m_window = nullptr;
    DWORD m_threadId = 0;
    std::atomic<bool> m_quit{false};
    std::mutex m_lock;
    std::map<UINT, Timer> m_timers;
};

}  // namespace kdfu
