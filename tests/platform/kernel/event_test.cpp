#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/event.h"
#include "platform/win/clock.h"

namespace {

LARGE_INTEGER RelativeMs(LONGLONG ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

TEST(KernelEvent, TimeoutRunsOnTheScaledClock)
{
    platform::SetTimeScale(1000);
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    auto limit = RelativeMs(20000);  // 20 s scaled: 20 ms real
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &limit), STATUS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    platform::SetTimeScale(1);
}

TEST(KernelEvent, NotificationStaysSetSynchronizationReleasesOneWait)
{
    KEVENT n, s;
    KeInitializeEvent(&n, NotificationEvent, FALSE);
    KeInitializeEvent(&s, SynchronizationEvent, FALSE);
    auto zero = RelativeMs(0);
    std::thread setter([&] {
        KeSetEvent(&n, 0, FALSE);
        KeSetEvent(&s, 0, FALSE);
    });
    EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    setter.join();
    EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeClearEvent(&n);
    EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

// A driver may hold several spin locks at once (in a fixed order): each lock is its own, so however
// many are held, none waits on another. And one lock still keeps its holders one at a time.
TEST(KernelSpinLock, NestedLocksNeverWaitOnEachOtherAndOneLockExcludes)
{
    std::vector<KSPIN_LOCK> locks(64);
    for (auto& l : locks) KeInitializeSpinLock(&l);
    std::atomic<bool> nestedDone{false};
    std::thread nested([&] {
        std::vector<KIRQL> irql(locks.size());
        for (std::size_t i = 0; i < locks.size(); ++i) KeAcquireSpinLock(&locks[i], &irql[i]);
        for (std::size_t i = locks.size(); i-- > 0;) KeReleaseSpinLock(&locks[i], irql[i]);
        nestedDone = true;
    });
    for (int i = 0; i < 1000 && !nestedDone; ++i) Sleep(10);
    if (!nestedDone) {
        nested.detach();  // it waits on itself for ever
        FAIL() << "holding 64 spin locks at once hung";
    }
    nested.join();

    KSPIN_LOCK one;
    KeInitializeSpinLock(&one);
    long counter = 0;  // plain on purpose: only the lock orders the increments
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                KIRQL irql;
                KeAcquireSpinLock(&one, &irql);
                ++counter;
                KeReleaseSpinLock(&one, irql);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
