#pragma once
// Per-thread cancellation state, shared by waits (sync.cpp) and threads (thread.cpp).
#include "platform/win/types.h"

namespace platform {

struct Waiter;

// Guarded by the wait lock.
struct ThreadRecord {
    bool cancelRequested = false;
    DWORD cancelExitCode = 1;
    Waiter* currentWaiter = nullptr;
};

// The calling thread's record (threads not started by us get one of their own).
ThreadRecord& CurrentThreadRecord();
void SetCurrentThreadRecord(ThreadRecord* record);

// Wakes a waiter so it re-checks its thread's cancellation; wait lock held.
void WakeWaiterLocked(Waiter* waiter);

DWORD ExitCodeOf(HANDLE thread, bool& ok);
DWORD ThreadIdOf(HANDLE thread);
DWORD CurrentThreadId();

}  // namespace platform
