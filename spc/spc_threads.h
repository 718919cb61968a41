#pragma once
// The threads of CSpcDevice: each started one is kept until it has been joined, so shutdown can
// stop and join every one of them.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/win/thread.h"

class CSpcThreads {
public:
    ~CSpcThreads() { StopAll(); }
    // Starts 'fn'; returns its handle (owned here: valid until StopAll), or nullptr (also once
    // StopAll has begun).
    HANDLE Start(std::function<DWORD()> fn);
    bool IsRunning(HANDLE thread) const;
    // Asks every thread to end and joins them. While any of them is still running, 'unblock' is
    // called every 100 ms to end device calls that block it (a cancelled thread ends at its next
    // cancellation point, which a request waiting inside a driver does not reach by itself).
    void StopAll(const std::function<void()>& unblock = {});

private:
    void ReapLocked();
    mutable std::mutex m_lock;
    std::vector<HANDLE> m_threads;
    bool m_stopping = false;  // no thread starts once shutdown began
};
