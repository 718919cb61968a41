#pragma once
// The SPC object's timers on the platform clock: each armed timer fires every period (scaled
// clock) on the timers' own thread, which calls the handler outside its lock, one firing at a
// time. Setting a running timer restarts it, as a window timer does; so a host without a window
// runs the SPC waits and polls as the window does.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win/sync.h"

class CSpcTimers {
public:
    explicit CSpcTimers(std::function<void(UINT id)> onTimer) : m_onTimer(std::move(onTimer)) {}
    ~CSpcTimers() { Stop(); }
    CSpcTimers(const CSpcTimers&) = delete;
    CSpcTimers& operator=(const CSpcTimers&) = delete;

    // Any thread, the handler's too. Ignored once Stop has begun.
    void Set(UINT id, UINT periodMs);
    void Kill(UINT id);
    bool IsArmed(UINT id) const;
    // Disarms every timer, ends the thread and joins it; not from the handler. Safe to call again.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::duration period;
        Clock::time_point due;
    };
    DWORD Run();

    std::function<void(UINT)> m_onTimer;
    mutable std::mutex m_lock;
    std::map<UINT, Timer> m_timers;
    bool m_stopping = false;
    HANDLE m_thread = nullptr;  // started with the first timer
    const std::shared_ptr<platform::Event> m_wake = std::make_shared<platform::Event>(false, false);
};
