/*
 * Starts threads and keeps shared owners of their handles in a mutex-guarded list. Start prunes
 * ended threads before adding one, and WaitAll waits on a copy of the list. JoinAll takes the list
 * over, cancels the unfinished threads, then waits for all of them.
 */
#include "dfu/worker_threads.h"

#include "platform/win/sync.h"

std::shared_ptr<CWorkerHandle> CWorkerThreads::Start(LPTHREAD_START_ROUTINE fn, LPVOID parameter, DWORD& threadId)
{
    HANDLE h = CreateThread(nullptr, 0, fn, parameter, 0, &threadId);
    if (!h) return nullptr;
    auto worker = std::make_shared<CWorkerHandle>(h);
    std::lock_guard<std::mutex> lock(m_lock);
    // Ended threads are dropped only here; each handle closes once no device record holds a copy.
    PruneLocked();
    m_threads.push_back(worker);
    return worker;
}

std::shared_ptr<CWorkerHandle> CWorkerThreads::Find(HANDLE h)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& w : m_threads)
        if (w->Get() == h) return w;
    return nullptr;
}

void CWorkerThreads::PruneLocked()
{
    std::erase_if(m_threads, [](const auto& w) { return w->Finished(); });
}

void CWorkerThreads::JoinAll()
{
    std::vector<std::shared_ptr<CWorkerHandle>> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        threads.swap(m_threads);
    }
    for (const auto& w : threads)
        if (!w->Finished()) platform::CancelThread(w->Get(), 1);
    for (const auto& w : threads) WaitForSingleObject(w->Get(), INFINITE);
}

void CWorkerThreads::WaitAll()
{
    std::vector<std::shared_ptr<CWorkerHandle>> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A copy, not a swap, so the threads stay listed for Find and a later JoinAll, and the
        // lock is free while waiting.
        threads = m_threads;
    }
    for (const auto& w : threads) WaitForSingleObject(w->Get(), INFINITE);
}
