#pragma once
// "Something a wait looks at has changed": the state word, a tick counter, a flag set by a timer.
// Every waiter has its own signal, so one change wakes all of them; a waiter then looks again.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/sync.h"

class CSpcSignal {
public:
    void Notify();
    // Waits on the calling thread until 'done' holds (a cancellation point). 'done' is asked
    // again on every notification and, with lookEveryMs, at least that often (scaled clock).
    void WaitUntil(const std::function<bool()>& done, DWORD lookEveryMs = INFINITE);

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<platform::ChangeSignal>> m_waiters;
};
