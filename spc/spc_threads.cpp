/*
 * Keeps every thread it starts until that thread is joined. Start refuses once StopAll has begun
 * and, under the same lock, first closes and drops the handles of threads that have already ended,
 * so the list never grows with finished threads. StopAll takes the whole list under the lock,
 * cancels each thread and then joins them all outside the lock.
 */
#include "spc/spc_threads.h"

namespace {

constexpr DWORD kUnblockRetryMs = 100;

}  // namespace

HANDLE CSpcThreads::Start(std::function<DWORD()> fn)
{
    std::lock_guard lock(m_lock);
    if (m_stopping) return nullptr;
    ReapLocked();
    HANDLE h = platform::StartThread(std::move(fn));
    if (h) m_threads.push_back(h);
    return h;
}

bool CSpcThreads::IsRunning(HANDLE thread) const
{
    return thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

void CSpcThreads::ReapLocked()
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
            CloseHandle(*it);
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

void CSpcThreads::StopAll(const std::function<void()>& unblock)
{
    std::vector<HANDLE> all;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        all.swap(m_threads);
    }
    for (HANDLE h : all) platform::CancelThread(h, 0);
    platform::CancellationShield shield;  // the threads use the object being torn down
    for (bool running = true; running;) {
        if (unblock) unblock();
        running = false;
        // With no unblock each wait is INFINITE and the loop runs once; with one, the first thread
        // still running after 100 ms restarts the round, so unblock runs again before any further
        // wait.
        for (HANDLE h : all)
            if (WaitForSingleObject(h, unblock ? kUnblockRetryMs : INFINITE) == WAIT_TIMEOUT) {
                running = true;
                break;
            }
    }
    for (HANDLE h : all) CloseHandle(h);
}
