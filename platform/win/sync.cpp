/*
 * Implements Win32 events and waits on one process-wide mutex. Each Waitable keeps a list of
 * Waiters. A wait registers one Waiter, with its own condition variable, on every object it waits
 * for and on the thread's record. After each wake it re-checks object states and cancellation
 * under the lock. State changes and CancelThread wake it through those lists, and the handle
 * functions look objects up and pass them to WaitForObjects.
 */
#include "platform/win/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>

#include "platform/win/clock.h"
#include "platform/win/deadline.h"
#include "platform/win/error.h"
#include "platform/win/thread.h"
#include "platform/win/thread_record.h"

namespace platform {

// There is one Waiter per wait, with its own condition variable, so a notification wakes only that
// waiting thread.
struct Waiter {
    std::condition_variable cv;
};

struct WaitAccess {
    static std::vector<Waiter*>& Of(Waitable& w) { return w.m_waiters; }
};

namespace {
std::mutex& GlobalWaitMutex()
{
    static auto* m = new std::mutex;  // threads may still wait while statics are destroyed
    return *m;
}

// Registers one waiter on a set of objects for the length of a wait.
class WaiterRegistration {
public:
    // Adds the waiter to every object's list and to the thread's record under the wait lock, so
    // SignalledLocked and CancelThread can reach it; the destructor takes it out of all of them.
    WaiterRegistration(const std::vector<std::shared_ptr<Waitable>>& objects, Waiter& waiter, ThreadRecord& self)
        : m_objects(objects), m_waiter(waiter), m_self(self)
    {
        for (auto& o : m_objects) WaitAccess::Of(*o).push_back(&m_waiter);
        m_self.currentWaiter = &m_waiter;
    }
    ~WaiterRegistration()
    {
        for (auto& o : m_objects) {
            auto& v = WaitAccess::Of(*o);
            v.erase(std::remove(v.begin(), v.end(), &m_waiter), v.end());
        }
        m_self.currentWaiter = nullptr;
    }

private:
    const std::vector<std::shared_ptr<Waitable>>& m_objects;
    Waiter& m_waiter;
    ThreadRecord& m_self;
};
}  // namespace

std::unique_lock<std::mutex> WaitLock() { return std::unique_lock<std::mutex>(GlobalWaitMutex()); }

void WakeWaiterLocked(Waiter* waiter) { waiter->cv.notify_one(); }

void Waitable::SignalledLocked()
{
    // Each woken thread re-checks states itself, so an auto-reset object consumed by the first one
    // is seen as unsignalled by the rest.
    for (Waiter* w : m_waiters) w->cv.notify_one();
}

void Event::Set()
{
    auto lock = WaitLock();
    m_state = true;
    SignalledLocked();
}

void Event::Reset()
{
    auto lock = WaitLock();
    m_state = false;
}

}  // namespace platform

using platform::Waitable;

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, LPCSTR)
{
    return platform::InsertHandle(std::make_shared<platform::Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event)
{
    auto e = platform::LookupHandleAs<platform::Event>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto e = platform::LookupHandleAs<platform::Event>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) { return WaitForMultipleObjects(1, &handle, FALSE, timeoutMs); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs)
{
    // All handles are looked up before any waiting starts, so one bad handle fails the whole call
    // with nothing consumed.
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto w = platform::LookupHandleAs<Waitable>(handles[i]);
        if (!w) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(w));
    }
    return platform::WaitForObjects(objects, waitAll != FALSE, timeoutMs);
}

DWORD platform::WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll, DWORD timeoutMs)
{
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeoutMs != INFINITE) deadline = platform::DeadlineAfter(timeoutMs);
    return WaitForObjectsUntil(objects, waitAll, deadline);
}

DWORD platform::WaitForObjectsUntil(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll,
                                    std::optional<std::chrono::steady_clock::time_point> deadline)
{
    const DWORD count = static_cast<DWORD>(objects.size());
    // The kernel may let a timed wait run this much past its time to batch wake-ups (50 us unless
    // told): a thread that waits for a deadline wants it kept.
    if (deadline) platform::KeepTimersExact();

    auto lock = platform::WaitLock();
    platform::ThreadRecord& self = platform::CurrentThreadRecord();
    platform::Waiter waiter;
    // Declared after the lock, so it is destroyed first and leaves the waiter lists while the lock
    // is still held, on a return and a throw alike.
    platform::WaiterRegistration registration(objects, waiter, self);
    bool timedOut = false;
    for (;;) {
        if (platform::CancellationDue(self)) throw platform::ThreadCancelled{self.cancelExitCode};
        // Wait-all takes every object together or none: with event A set and B clear, nothing is
        // consumed and the wait goes on.
        if (waitAll && count > 0) {
            if (std::all_of(objects.begin(), objects.end(), [](auto& o) { return o->IsSignaledLocked(); })) {
                for (auto& o : objects) o->ConsumeLocked();
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signalled index wins and only that object is consumed: object 0 clear and
            // object 1 set give WAIT_OBJECT_0 + 1. With count 0 only the deadline or a
            // cancellation ends the wait.
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->IsSignaledLocked()) {
                    objects[i]->ConsumeLocked();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        // A signal that arrives together with the deadline still counts: checked once more above.
        if (timedOut) return WAIT_TIMEOUT;
        if (deadline) {
            // Wakes from a signal, a cancellation or a spurious wake-up all just run the checks
            // again.
            waiter.cv.wait_until(lock, *deadline);
            timedOut = std::chrono::steady_clock::now() >= *deadline;
        } else {
            waiter.cv.wait(lock);
        }
    }
}

// Sequentially consistent compiler atomics; add_fetch and sub_fetch return the value after the
// change.
LONG InterlockedIncrement(volatile LONG* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand)
{
    LONG expected = comparand;
    // On failure, expected receives the current value; on success it still equals comparand, which
    // was the value. Either way the prior value is returned.
    __atomic_compare_exchange_n(target, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
