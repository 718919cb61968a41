#pragma once
// Per-thread cancellation state, shared by waits (sync.cpp) and threads (thread.cpp).
#include <atomic>

#include "platform/win/types.h"

namespace platform {

struct Waiter;

// Guarded by the wait lock.
struct ThreadRecord {
    // Written under the wait lock; atomic so a cancellation point can look without taking it.
    std::atomic<bool> cancelRequested{false};
    int shieldDepth = 0;  // while above 0, a requested cancellation waits for the shield to end
    DWORD cancelExitCode = 1;
    Waiter* currentWaiter = nullptr;
};

// A requested cancellation takes effect only outside every CancellationShield.
inline bool CancellationDue(const ThreadRecord& r) { return r.cancelRequested && r.shieldDepth == 0; }

// The calling thread's record (threads not started by us get one of their own).
ThreadRecord& CurrentThreadRecord();
void SetCurrentThreadRecord(ThreadRecord* record);

// Wakes a waiter so it re-checks its thread's cancellation; wait lock held.
void WakeWaiterLocked(Waiter* waiter);

DWORD ExitCodeOf(HANDLE thread, bool& ok);
DWORD ThreadIdOf(HANDLE thread);
DWORD CurrentThreadId();

}  // namespace platform
