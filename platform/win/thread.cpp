/*
 * Runs workers as handle-table objects that are also Waitables, signalled once the worker returns.
 * Each worker's ThreadRecord lives in its ThreadObject and is installed as that thread's record.
 * Waits register their Waiter there, so CancelThread, holding the same wait lock, can set the flag
 * and wake that Waiter. The worker then throws ThreadCancelled at its next cancellation point, and
 * the thread body turns it into the exit code. Threads started elsewhere get a thread_local record
 * and an id on first use.
 */
#include "platform/win/thread.h"

#include <atomic>
#include <thread>

#include "platform/win/error.h"
#include "platform/win/thread_record.h"

namespace platform {
namespace {
// Points to the ThreadObject's record for workers started here, and to a thread_local fallback for
// other threads.
thread_local ThreadRecord* t_record = nullptr;
std::atomic<std::size_t> g_running{0};
thread_local std::size_t t_started = 0;
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

class ThreadObject : public Waitable {
public:
    ~ThreadObject() override
    {
        if (!m_thread.joinable()) return;
        // The last reference may be dropped by the thread itself as it ends.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    bool IsSignaledLocked() const override { return m_finished; }

    std::thread m_thread;
    ThreadRecord m_record;  // guarded by the wait lock
    bool m_finished = false;
    DWORD m_exitCode = STILL_ACTIVE;
    DWORD m_id = 0;

    void FinishLocked(DWORD code)
    {
        m_exitCode = code;
        m_finished = true;
        SignalledLocked();
    }
};
}  // namespace

ThreadRecord& CurrentThreadRecord()
{
    if (!t_record) {
        thread_local ThreadRecord own;
        t_record = &own;
    }
    return *t_record;
}

void SetCurrentThreadRecord(ThreadRecord* record) { t_record = record; }

// The lambda holds its own shared_ptr to the object, so the ThreadObject stays alive while the
// worker runs, whatever happens to the handle.
HANDLE StartThread(std::function<DWORD()> fn)
{
    auto object = std::make_shared<ThreadObject>();
    object->m_id = g_nextThreadId.fetch_add(1);
    HANDLE handle = InsertHandle(object);
    ++g_running;
    ++t_started;
    object->m_thread = std::thread([object, fn = std::move(fn)]() mutable {
        t_record = &object->m_record;
        t_threadId = object->m_id;
        DWORD code;
        try {
            // Only ThreadCancelled is caught here; its exit code becomes the thread's.
            code = fn();
        } catch (const ThreadCancelled& c) {
            code = c.exitCode;
        }
        fn = nullptr;  // release what the worker captured before it is reported finished
        {
            // Exit code and finished flag change under the wait lock, so a wait on the handle sees
            // both together and FinishLocked wakes it.
            auto lock = WaitLock();
            object->FinishLocked(code);
        }
        t_record = nullptr;
        // The count drops after the finish is signalled, so a woken waiter may still see this
        // thread in RunningThreadCount.
        --g_running;
    });
    return handle;
}

bool CancelThread(HANDLE thread, DWORD exitCode)
{
    auto object = LookupHandleAs<ThreadObject>(thread);
    if (!object) return false;
    auto lock = WaitLock();
    // A finished thread is left unmarked; the call still reports success.
    if (object->m_finished) return true;
    object->m_record.cancelRequested = true;
    object->m_record.cancelExitCode = exitCode;
    // Without this wake, a worker blocked in a wait with no deadline would never reach its
    // cancellation check.
    if (object->m_record.currentWaiter) WakeWaiterLocked(object->m_record.currentWaiter);
    return true;
}

bool CancellationRequested()
{
    auto lock = WaitLock();
    return CancellationDue(CurrentThreadRecord());
}

void CancellationPoint()
{
    // Every device request passes here; most threads are never cancelled, and they should not
    // all meet on the wait lock to learn that.
    ThreadRecord& self = CurrentThreadRecord();
    if (!self.cancelRequested.load(std::memory_order_acquire)) return;
    auto lock = WaitLock();
    // Checked again under the lock, where the shield depth is read: inside a shield the throw
    // waits.
    if (CancellationDue(self)) throw ThreadCancelled{self.cancelExitCode};
}

std::size_t RunningThreadCount() { return g_running.load(); }
std::size_t ThreadsStartedByThisThread() { return t_started; }

CancellationShield::CancellationShield()
{
    auto lock = WaitLock();
    // Nested shields count up, so cancellation comes back only after the outermost one ends.
    ++CurrentThreadRecord().shieldDepth;
}

CancellationShield::~CancellationShield()
{
    auto lock = WaitLock();
    --CurrentThreadRecord().shieldDepth;
}


DWORD ExitCodeOf(HANDLE thread, bool& ok)
{
    auto object = LookupHandleAs<ThreadObject>(thread);
    ok = object != nullptr;
    if (!object) return 0;
    auto lock = WaitLock();
    // This stays STILL_ACTIVE until FinishLocked stores the real code.
    return object->m_exitCode;
}

DWORD ThreadIdOf(HANDLE thread)
{
    auto object = LookupHandleAs<ThreadObject>(thread);
    return object ? object->m_id : 0;
}

DWORD CurrentThreadId()
{
    // Ids come from the same counter StartThread uses, so no two threads share one.
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

}  // namespace platform

HANDLE CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD, DWORD* threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Stack size and creation flags are not used; the id is the new ThreadObject's.
    HANDLE h = platform::StartThread([start, parameter] { return start(parameter); });
    if (threadId) *threadId = platform::ThreadIdOf(h);
    return h;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    bool ok = false;
    DWORD code = platform::ExitCodeOf(thread, ok);
    if (!ok) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (exitCode) *exitCode = code;
    return TRUE;
}

DWORD GetCurrentThreadId() { return platform::CurrentThreadId(); }
