#pragma once
// Synchronisation in the Win32 vocabulary: critical sections, events, waits.
// Waits and sleeps are cancellation points: a worker whose cancellation was requested
// (platform::CancelThread) leaves the wait by unwinding (see thread.h).
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/handles.h"
#include "platform/win/types.h"

// Re-entrant, like the Win32 one: the owning thread may enter again.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->mutex.try_lock() ? TRUE : FALSE; }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }

namespace platform {

// Holds a critical section for a scope, so no path leaves it entered.
class CsLock {
public:
    explicit CsLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~CsLock() { LeaveCriticalSection(&m_cs); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

// Something a thread can wait for. State changes happen under the global wait lock
// (WaitLock()) and are announced with Signalled().
class Waitable : public KObject {
public:
    // Both are called with the wait lock held.
    virtual bool IsSignaledLocked() const = 0;
    virtual void ConsumeLocked() {}  // an auto-reset object resets when a wait takes it

protected:
    void SignalledLocked();  // wakes every thread waiting on this object

private:
    friend struct WaitAccess;
    std::vector<struct Waiter*> m_waiters;  // guarded by the wait lock
};

std::unique_lock<std::mutex> WaitLock();

// Waits for objects that have no handle (the same rules as WaitForMultipleObjects).
DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll, DWORD timeoutMs);

// Signalled whenever Notify() is called and not yet taken by a wait: for "something changed".
class ChangeSignal : public Waitable {
public:
    void NotifyLocked()
    {
        ++m_seq;
        SignalledLocked();
    }
    bool IsSignaledLocked() const override { return m_seq != m_seen; }
    void ConsumeLocked() override { m_seen = m_seq; }

private:
    std::uint64_t m_seq = 0;
    std::uint64_t m_seen = 0;
};

class Event : public Waitable {
public:
    Event(bool manualReset, bool initialState) : m_manual(manualReset), m_state(initialState) {}
    void Set();
    void Reset();
    void SetLocked()
    {
        m_state = true;
        SignalledLocked();
    }
    bool IsSignaledLocked() const override { return m_state; }
    void ConsumeLocked() override
    {
        if (!m_manual) m_state = false;
    }

private:
    bool m_manual;
    bool m_state;
};

}  // namespace platform

HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCSTR name);
inline HANDLE CreateEvent(void* sa, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return CreateEventA(sa, manualReset, initialState, name);
}
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// With count 0 it is a plain cancellable sleep of timeoutMs.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

// Interlocked counters (the "atomic counters" of the driver code use these too).
LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
