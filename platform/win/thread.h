#pragma once
// Threads with Win32 handles, and cooperative cancellation.
//
// Ending a worker "at once" is cooperative: CancelThread marks the thread and wakes it from any
// wait or sleep; at its next cancellation point (a wait, a sleep, a device request, a trace line)
// the worker unwinds by throwing platform::ThreadCancelled, so destructors release every lock and
// handle on the way out. The thread then ends with the exit code given to CancelThread.
#include <functional>

#include "platform/win/sync.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

constexpr DWORD CREATE_SUSPENDED = 0x4;  // not honoured by CreateThread; callers that need it hold the thread themselves

HANDLE CreateThread(void* securityAttributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();

namespace platform {

struct ThreadCancelled {
    DWORD exitCode;
};

// Start a thread running fn; returns its handle (the caller closes it).
HANDLE StartThread(std::function<DWORD()> fn);

// Ask the thread to end at its next cancellation point; wakes it from waits. Returns false for
// a handle that is not a thread.
bool CancelThread(HANDLE thread, DWORD exitCode);

// Throws ThreadCancelled when the calling thread's cancellation was requested.
void CancellationPoint();
bool CancellationRequested();

// Number of threads started by StartThread/CreateThread that have not finished yet.
std::size_t RunningThreadCount();
// Threads the calling thread has started so far (whether an action handed its work to a worker).
std::size_t ThreadsStartedByThisThread();

// While it lives, waits of the calling thread are not cancellation points. For the few waits
// that must complete for memory safety (stopping a thread that uses the object being destroyed);
// a cancellation requested meanwhile takes effect again afterwards.
class CancellationShield {
public:
    CancellationShield();
    ~CancellationShield();
    CancellationShield(const CancellationShield&) = delete;
    CancellationShield& operator=(const CancellationShield&) = delete;
};


}  // namespace platform
