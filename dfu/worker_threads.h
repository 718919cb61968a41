#pragma once
// The worker threads the engine started. A device record keeps a copy of its worker's handle;
// the handle itself is owned here, so a waiter never sees it closed under it, and every thread
// is joined before the engine goes.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/thread.h"

class CWorkerHandle {
public:
    explicit CWorkerHandle(HANDLE h) : m_h(h) {}
    ~CWorkerHandle()
    {
        if (m_h) CloseHandle(m_h);
    }
    CWorkerHandle(const CWorkerHandle&) = delete;
    CWorkerHandle& operator=(const CWorkerHandle&) = delete;
    HANDLE Get() const { return m_h; }
    bool Finished() const { return WaitForSingleObject(m_h, 0) == WAIT_OBJECT_0; }

private:
    HANDLE m_h;
};

class CWorkerThreads {
public:
    ~CWorkerThreads() { JoinAll(); }
    // Starts fn(parameter); null when the thread could not be made.
    std::shared_ptr<CWorkerHandle> Start(LPTHREAD_START_ROUTINE fn, LPVOID parameter, DWORD& threadId);
    std::shared_ptr<CWorkerHandle> Find(HANDLE h);
    // Waits for every thread started so far to end on its own.
    void WaitAll();
    // Cancels the threads still running and waits for every thread to end.
    void JoinAll();

private:
    void PruneLocked();
    std::mutex m_lock;
    std::vector<std::shared_ptr<CWorkerHandle>> m_threads;
};
