/*
 * Emulates Win32 thread message queues and message-only windows. Each thread gets a ThreadQueue on
 * first use through MyQueue, registered by thread ID; each window is a registry entry under a
 * made-up handle, holding its procedure and a weak link to the creating thread's queue. Posting
 * appends to that queue's posted list. A send from another thread is queued on sent, and the
 * sender blocks on the message's done event while handling sends to itself; SendMessageCallback
 * answers return through the sender's replies. The registry mutex guards the maps and the wait
 * lock guards queue contents; this file never holds both at once.
 */
#include "platform/win/message.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/clock.h"
#include "platform/win/error.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"

namespace platform {
namespace {

struct ThreadQueue;

// A message crossing threads, shared by sender and receiver; result is written under the wait lock
// before done is set, and is read under it afterwards.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    std::shared_ptr<Event> done = std::make_shared<Event>(true, false);
    // SendMessageCallback: where and what to call back.
    std::weak_ptr<ThreadQueue> replyTo;
    SENDASYNCPROC callback = nullptr;
    ULONG_PTR data = 0;
};

// All fields but threadId are guarded by the wait lock.
struct ThreadQueue {
    DWORD threadId = 0;
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;     // sent to this thread's windows
    std::deque<std::shared_ptr<SentMessage>> replies;  // SendMessageCallback answers for this thread
    // WM_QUIT is never queued; it is built from quit and quitCode once nothing else is posted.
    bool quit = false;
    int quitCode = 0;
    // Called outside the lock on each arrival, for a thread that runs its own loop instead of
    // GetMessage.
    std::function<void()> wakeHook;
    // anyArrival fires for posts, sends and replies; sentArrival fires only for sends, so a
    // blocked SendMessage wakes only for work it must do.
    std::shared_ptr<ChangeSignal> anyArrival = std::make_shared<ChangeSignal>();
    std::shared_ptr<ChangeSignal> sentArrival = std::make_shared<ChangeSignal>();
};

struct WindowEntry {
    WindowProcedure procedure;
    std::weak_ptr<ThreadQueue> owner;
    DWORD threadId = 0;
    bool alive = true;  // guarded by the wait lock; a destroyed window takes no more sends
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WindowEntry>> windows;
    // Handles start above zero and grow by 0x10 per window, so none is null and none is reused.
    std::uintptr_t nextWindow = 0x10000;
};
Registry& Reg()
{
    // Never deleted, so the thread_local QueueHolder destructors that run as threads end can still
    // reach it.
    static auto* r = new Registry;
    return *r;
}

// Ends with its thread: whatever was sent to the thread's windows and not handled is answered 0.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        // A thread that never touched messaging has no queue.
        if (!queue) return;
        {
            std::lock_guard lock(Reg().mutex);
            // From here on, PostThreadMessageA to this thread fails.
            Reg().queues.erase(queue->threadId);
        }
        auto lock = WaitLock();
        // With alive false, Post and QueueSend refuse, so nothing new lands in a queue that no one
        // reads.
        queue->alive = false;
        for (auto& s : queue->sent) {
            s->result = 0;
            s->done->SetLocked();
        }
        queue->sent.clear();
    }
};

const std::shared_ptr<ThreadQueue>& MyQueue()
{
    // thread_local: one queue per thread, created on first use and torn down with the thread.
    thread_local QueueHolder holder;
    if (!holder.queue) {
        holder.queue = std::make_shared<ThreadQueue>();
        holder.queue->threadId = GetCurrentThreadId();
        std::lock_guard lock(Reg().mutex);
        Reg().queues[holder.queue->threadId] = holder.queue;
    }
    return holder.queue;
}

std::shared_ptr<WindowEntry> FindWindow(HWND hwnd)
{
    std::lock_guard lock(Reg().mutex);
    auto it = Reg().windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == Reg().windows.end() ? nullptr : it->second;
}

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto entry = FindWindow(hwnd);
    // An unknown window, or one without a procedure, answers 0.
    return entry && entry->procedure ? entry->procedure(hwnd, message, wParam, lParam) : 0;
}

// Wakes the owner: its waits see the arrival; a thread with its own loop gets its hook called.
void Announce(ThreadQueue& q, bool isSend, std::unique_lock<std::mutex>& lock)
{
    q.anyArrival->NotifyLocked();
    if (isSend) q.sentArrival->NotifyLocked();
    auto hook = q.wakeHook;
    // The caller's lock is released here and stays released, so the hook may post or send; callers
    // do nothing under it afterwards.
    lock.unlock();
    if (hook) hook();
}

// Handles what other threads sent to this thread's windows, and runs SendMessageCallback replies.
void HandleIncoming(ThreadQueue& q)
{
    for (;;) {
        auto lock = WaitLock();
        if (!q.sent.empty()) {
            auto s = q.sent.front();
            q.sent.pop_front();
            // The procedure runs unlocked, so it can post or send itself.
            lock.unlock();
            LRESULT r = CallProcedure(s->hwnd, s->message, s->wParam, s->lParam);
            // Result and done are set under the same lock the sender reads them with.
            auto relock = WaitLock();
            s->result = r;
            s->done->SetLocked();
            if (s->callback) {
                if (auto reply = s->replyTo.lock()) {
                    // The reply goes to the sender's queue, so the callback runs on the sender's
                    // thread; Announce releases relock.
                    reply->replies.push_back(s);
                    Announce(*reply, false, relock);
                }
            }
            // Each pass re-takes the lock and drains sends before replies, so replies wait until
            // no send is pending.
            continue;
        }
        if (!q.replies.empty()) {
            auto s = q.replies.front();
            q.replies.pop_front();
            lock.unlock();
            s->callback(s->hwnd, s->message, s->data, s->result);
            continue;
        }
        return;
    }
}

bool Matches(const MSG& m, HWND hwnd, UINT low, UINT high)
{
    // A null hwnd matches any window. A low and high of 0 match any message; otherwise the range
    // is inclusive, as in 0x100 through 0x108.
    if (hwnd && m.hwnd != hwnd) return false;
    if (low == 0 && high == 0) return true;
    return m.message >= low && m.message <= high;
}

// Takes the first matching posted message; WM_QUIT is delivered once nothing else is posted.
bool TakePosted(ThreadQueue& q, MSG* out, HWND hwnd, UINT low, UINT high, bool remove)
{
    auto lock = WaitLock();
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(*it, hwnd, low, high)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    // quit waits behind every posted message, even ones the filter excludes.
    if (q.quit && q.posted.empty()) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
        // A peek without removal leaves quit set, so the next removing call still gets WM_QUIT.
        if (remove) q.quit = false;
        return true;
    }
    return false;
}

BOOL Post(const std::shared_ptr<ThreadQueue>& q, const MSG& m)
{
    auto lock = WaitLock();
    if (!q->alive) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    q->posted.push_back(m);
    Announce(*q, false, lock);
    return TRUE;
}

std::shared_ptr<SentMessage> QueueSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                      const std::shared_ptr<ThreadQueue>& owner, const WindowEntry& entry)
{
    auto s = std::make_shared<SentMessage>();
    s->hwnd = hwnd;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    auto lock = WaitLock();
    // Checked under the lock because the window or its thread may have gone since FindWindow;
    // nullptr makes SendMessageA return 0.
    if (!owner->alive || !entry.alive) return nullptr;
    owner->sent.push_back(s);
    Announce(*owner, true, lock);
    return s;
}

}  // namespace

HWND CreateMessageWindow(WindowProcedure procedure)
{
    auto entry = std::make_shared<WindowEntry>();
    entry->procedure = std::move(procedure);
    // The creating thread owns the window, and sends and posts to it are handled only when that
    // thread pumps messages.
    entry->owner = MyQueue();
    entry->threadId = GetCurrentThreadId();
    std::lock_guard lock(Reg().mutex);
    std::uintptr_t key = Reg().nextWindow;
    Reg().nextWindow += 0x10;
    Reg().windows.emplace(key, std::move(entry));
    return reinterpret_cast<HWND>(key);
}

// True until DestroyWindow, even after the owning thread has ended.
bool IsWindowAlive(HWND hwnd) { return FindWindow(hwnd) != nullptr; }

DWORD WindowThreadId(HWND hwnd)
{
    auto entry = FindWindow(hwnd);
    return entry ? entry->threadId : 0;
}

void SetQueueWakeHook(std::function<void()> hook)
{
    auto& q = MyQueue();
    auto lock = WaitLock();
    q->wakeHook = std::move(hook);
}

void DispatchPendingMessages()
{
    auto& q = *MyQueue();
    // For a thread with its own loop: pending sends first, then every posted message, with sends
    // handled again after each dispatch.
    HandleIncoming(q);
    MSG m;
    while (TakePosted(q, &m, nullptr, 0, 0, true)) {
        if (m.message == WM_QUIT) {
            auto lock = WaitLock();
            // Taking WM_QUIT cleared the flag; it is set again with quitCode unchanged.
            q.quit = true;  // kept for the loop that owns the thread
            break;
        }
        DispatchMessageA(&m);
        HandleIncoming(q);
    }
}

}  // namespace platform

using namespace platform;

BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<WindowEntry> entry;
    {
        std::lock_guard lock(Reg().mutex);
        auto it = Reg().windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
        if (it == Reg().windows.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Removed from the registry first, so FindWindow no longer finds it; alive then stops a
        // QueueSend that found it earlier.
        entry = std::move(it->second);
        Reg().windows.erase(it);
    }
    // Threads blocked in SendMessage to this window are answered 0 now: its owner may never look
    // at its queue again (a thread that destroys its window and then waits for the sender).
    auto owner = entry->owner.lock();
    auto lock = WaitLock();
    entry->alive = false;
    // With the owner gone, QueueHolder has already answered its sends.
    if (!owner) return TRUE;
    for (auto it = owner->sent.begin(); it != owner->sent.end();) {
        if ((*it)->hwnd != hwnd) {
            ++it;
            continue;
        }
        auto s = *it;
        it = owner->sent.erase(it);
        s->result = 0;
        s->done->SetLocked();
        // Callbacks are still delivered; only anyArrival is notified here, since the loop keeps
        // the lock and calls no hook.
        if (s->callback)
            if (auto reply = s->replyTo.lock()) {
                reply->replies.push_back(s);
                reply->anyArrival->NotifyLocked();
            }
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return IsWindowAlive(hwnd) ? TRUE : FALSE; }

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto entry = FindWindow(hwnd);
    auto owner = entry ? entry->owner.lock() : nullptr;
    // The window is unknown or its owning thread has ended.
    if (!owner) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return Post(owner, MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto entry = FindWindow(hwnd);
    auto owner = entry ? entry->owner.lock() : nullptr;
    if (!owner) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto& mine = MyQueue();
    // Same thread: the procedure is called directly, with no queuing.
    if (owner == mine) return entry->procedure ? entry->procedure(hwnd, message, wParam, lParam) : 0;
    auto s = QueueSend(hwnd, message, wParam, lParam, owner, *entry);
    if (!s) return 0;
    // While blocked, handle what is sent to this thread, so mutual sends cannot deadlock.
    std::vector<std::shared_ptr<Waitable>> objects{s->done, mine->sentArrival};
    const auto waitForAnswer = [&] {
        while (WaitForObjects(objects, false, INFINITE) != WAIT_OBJECT_0) HandleIncoming(*mine);
    };
    try {
        waitForAnswer();
    } catch (const ThreadCancelled&) {
        // The message points into this thread's stack, which the cancellation is about to
        // unwind: take it back while nobody has it; once the receiver has it, let it finish.
        bool withdrawn = false;
        {
            auto lock = WaitLock();
            auto& queued = owner->sent;
            // A message still queued was never seen by the receiver and can be withdrawn.
            // Otherwise the receiver may be using its parameters, so the wait goes on with
            // cancellation held off until done, and only then does the cancellation proceed.
            if (auto it = std::find(queued.begin(), queued.end(), s); it != queued.end()) {
                queued.erase(it);
                withdrawn = true;
            }
        }
        if (!withdrawn) {
            CancellationShield shield;
            waitForAnswer();
        }
        throw;
    }
    // The lock is taken for reading result because result was written under it.
    auto lock = WaitLock();
    return s->result;
}

BOOL SendMessageCallbackA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, SENDASYNCPROC callback,
                          ULONG_PTR data)
{
    auto entry = FindWindow(hwnd);
    auto owner = entry ? entry->owner.lock() : nullptr;
    if (!owner) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto& mine = MyQueue();
    auto s = std::make_shared<SentMessage>();
    s->hwnd = hwnd;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    s->callback = callback;
    s->data = data;
    s->replyTo = mine;
    auto lock = WaitLock();
    if (!owner->alive || !entry->alive) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (owner == mine) {
        // Same thread: handled at once, the callback still comes through the queue.
        lock.unlock();
        // The procedure runs unlocked; the callback is queued to this thread's replies and runs at
        // its next GetMessage, PeekMessage or DispatchPendingMessages.
        s->result = entry->procedure ? entry->procedure(hwnd, message, wParam, lParam) : 0;
        auto relock = WaitLock();
        if (callback) {
            mine->replies.push_back(s);
            Announce(*mine, false, relock);
        }
        return TRUE;
    }
    // Across threads the caller does not wait; TRUE only means the message was queued.
    owner->sent.push_back(s);
    Announce(*owner, true, lock);
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard lock(Reg().mutex);
        auto it = Reg().queues.find(threadId);
        if (it != Reg().queues.end()) q = it->second.lock();
    }
    // No queue: the thread never used messaging or has ended.
    if (!q) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Post(q, MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
}

void PostQuitMessage(int exitCode)
{
    auto& q = MyQueue();
    auto lock = WaitLock();
    // Repeated calls leave one WM_QUIT carrying the latest exit code.
    q->quit = true;
    q->quitCode = exitCode;
    Announce(*q, false, lock);
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto& q = MyQueue();
    std::vector<std::shared_ptr<Waitable>> objects{q->anyArrival};
    for (;;) {
        HandleIncoming(*q);
        // FALSE only for WM_QUIT; the message is still filled in.
        if (TakePosted(*q, msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
        // Any arrival wakes it, including messages the filter excludes, so the loop checks again.
        WaitForObjects(objects, false, INFINITE);
    }
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!msg) return FALSE;
    auto& q = MyQueue();
    HandleIncoming(*q);
    // A peek still handles sends to this thread; posted messages stay queued unless PM_REMOVE is
    // set.
    return TakePosted(*q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    // Thread messages have a null hwnd and no procedure, so they answer 0.
    if (!msg || !msg->hwnd) return 0;
    return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}
