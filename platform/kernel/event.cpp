// Kernel events and spin locks. An event is two words of plain data; sleepers park on one of a
// fixed set of condition variables chosen by the event's address, so events need no set-up
// beyond KeInitializeEvent and no tear-down at all.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/kernel/event.h"
#include "platform/win/clock.h"

namespace {

struct Bucket {
    std::mutex mutex;
    std::condition_variable cv;
    int sleepers = 0;
};

Bucket& BucketFor(const void* object)
{
    static Bucket buckets[64];
    auto a = reinterpret_cast<std::uintptr_t>(object);
    return buckets[(a >> 4 ^ a >> 10) & 63];
}

}  // namespace

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    event->Type = type;
    event->SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN)
{
    Bucket& b = BucketFor(event);
    std::lock_guard lock(b.mutex);
    LONG previous = event->SignalState;
    event->SignalState = 1;
    if (b.sleepers) b.cv.notify_all();
    return previous;
}

void KeClearEvent(PKEVENT event)
{
    Bucket& b = BucketFor(event);
    std::lock_guard lock(b.mutex);
    event->SignalState = 0;
}

LONG KeResetEvent(PKEVENT event)
{
    Bucket& b = BucketFor(event);
    std::lock_guard lock(b.mutex);
    LONG previous = event->SignalState;
    event->SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PKEVENT event)
{
    Bucket& b = BucketFor(event);
    std::lock_guard lock(b.mutex);
    return event->SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    auto* event = static_cast<PKEVENT>(object);
    Bucket& b = BucketFor(event);
    std::unique_lock lock(b.mutex);
    auto take = [&] {
        if (!event->SignalState) return false;
        if (event->Type == SynchronizationEvent) event->SignalState = 0;
        return true;
    };
    if (take()) return STATUS_SUCCESS;
    if (timeout && timeout->QuadPart == 0) return STATUS_TIMEOUT;
    ++b.sleepers;
    bool got;
    if (!timeout) {
        b.cv.wait(lock, take);
        got = true;
    } else {
        // Relative time in 100 ns units on the scaled clock; absolute times are not used here.
        LONGLONG hundredNs = timeout->QuadPart < 0 ? -timeout->QuadPart : timeout->QuadPart;
        auto real = platform::ScaledToReal(std::chrono::nanoseconds(hundredNs * 100));
        got = b.cv.wait_for(lock, real, take);
    }
    --b.sleepers;
    return got ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }
// The lock is its own word, so a driver may hold two at once, as the kernel allows (a table of
// mutexes keyed by address once made two locks share one, and a nested acquire then waited on
// itself). A spin lock guards a few instructions, yet its holder may be preempted on a busy
// machine: a waiter that has spun a while lets other threads run.
void KeAcquireSpinLock(PKSPIN_LOCK lock, KIRQL* oldIrql)
{
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    unsigned spins = 0;
    while (word.exchange(1, std::memory_order_acquire) != 0) {
        while (word.load(std::memory_order_relaxed) != 0)
            if (++spins > 100) std::this_thread::yield();
    }
    if (oldIrql) *oldIrql = PASSIVE_LEVEL;
}
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL) { std::atomic_ref<KSPIN_LOCK>(*lock).store(0, std::memory_order_release); }
