#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
