/*
 * Exercises the Windows-style primitives under platform: Sleep, GetTickCount and timed waits on a
 * clock that SetTimeScale speeds up, auto-reset and manual-reset events, thread handles that
 * become signalled on exit and hold an exit code, cancellation through platform::CancelThread and
 * its deferral by CancellationShield, errors on closed or invalid handles, and re-entrant critical
 * sections. The ScaledClock fixture sets scale 100 before each test and restores 1 afterwards.
 * Under that fixture every timeout a test passes is in scaled milliseconds, not real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/win/clock.h"
#include "platform/win/error.h"
#include "platform/win/thread.h"

namespace {

// At scale 100 one real millisecond counts as 100 on the platform clock, so the long timeouts
// below finish quickly.
struct ScaledClock : ::testing::Test {
    void SetUp() override { platform::SetTimeScale(100.0); }
    void TearDown() override { platform::SetTimeScale(1.0); }
};

TEST_F(ScaledClock, SleepAndTimeoutsRunOnTheScaledClock)
{
    auto realStart = std::chrono::steady_clock::now();
    DWORD tickStart = GetTickCount();
    Sleep(2000);  // 20 ms of real time at scale 100
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The manual-reset event is created unsignalled and nothing sets it, so the wait runs its full
    // scaled 1000 ms.
    EXPECT_EQ(WaitForSingleObject(e, 1000), WAIT_TIMEOUT);
    auto real = std::chrono::steady_clock::now() - realStart;
    // Sleep 2000 plus the 1000 ms wait gives at least 3000 scaled ticks, about 30 ms of real time;
    // the DWORD subtraction still works if the tick count wraps.
    EXPECT_GE(GetTickCount() - tickStart, 3000u);
    // The two-second real-time bound leaves ample margin for slow machines while still failing if
    // the waits ran unscaled.
    EXPECT_LT(real, std::chrono::seconds(2));
    CloseHandle(e);
}

TEST_F(ScaledClock, AutoResetEventReleasesOneWaitAndManualStaysSet)
{
    // The auto-reset event starts signalled, so the first zero-timeout wait takes the signal and
    // the second one times out.
    HANDLE autoEvent = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    HANDLE both[2] = {autoEvent, manual};
    // In a wait-any, the auto-reset event has already been consumed, so the manual event at index
    // 1 is reported.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    // A wait-all needs both handles, and the auto-reset event is still clear.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(autoEvent);
    // After SetEvent both handles are signalled, so the wait-all succeeds and reports index 0.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    CloseHandle(autoEvent);
    CloseHandle(manual);
}

TEST_F(ScaledClock, ThreadSignalsItsHandleWithItsExitCode)
{
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // StartThread runs the callable on a new thread and uses its DWORD return value as the
    // thread's exit code.
    HANDLE t = platform::StartThread([e] {
        WaitForSingleObject(e, INFINITE);
        return DWORD{7};
    });
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    // The worker is still blocked on e, so GetExitCodeThread reports STILL_ACTIVE rather than a
    // real code.
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(e);
    // 60000 scaled ms is about 600 ms of real time at scale 100, which serves only as an upper
    // bound for the thread's exit.
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(t);
    CloseHandle(e);
}

TEST_F(ScaledClock, CancelWakesAWorkerFromAnInfiniteWaitAndUnwindsIt)
{
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> destroyed{false}, returned{false};
    // The destructor sets the flag only if the worker's stack frame is unwound, which shows that
    // cancellation runs destructors.
    struct Guard {
        std::atomic<bool>& flag;
        ~Guard() { flag = true; }
    };
    HANDLE t = platform::StartThread([&] {
        Guard g{destroyed};
        WaitForSingleObject(never, INFINITE);
        returned = true;
        return DWORD{0};
    });
    // 100 scaled ms gives the worker time to reach its infinite wait before the cancel arrives.
    Sleep(100);
    // The second argument to CancelThread becomes the thread's exit code, which is checked as 1
    // below.
    ASSERT_TRUE(platform::CancelThread(t, 1));
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 1u);
    // destroyed being true with returned false means the wait never returned normally, yet the
    // worker's frame was unwound.
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(returned);
    CloseHandle(t);
    CloseHandle(never);
}

TEST_F(ScaledClock, CancelDuringAShieldedWaitTakesEffectAfterTheShield)
{
    HANDLE inside = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> shieldedWaitReturned{false}, afterShield{false};
    HANDLE t = platform::StartThread([&] {
        {
            platform::CancellationShield shield;
            // Signalling from inside the shield ensures the main thread cancels only while the
            // shield is in force.
            SetEvent(inside);
            shieldedWaitReturned = WaitForSingleObject(release, INFINITE) == WAIT_OBJECT_0;
        }
        Sleep(1);  // the first cancellation point outside the shield
        afterShield = true;
        return DWORD{0};
    });
    WaitForSingleObject(inside, INFINITE);
    ASSERT_TRUE(platform::CancelThread(t, 1));
    // The pause gives the pending cancel a chance to act during the shielded wait, which must
    // still return WAIT_OBJECT_0.
    Sleep(50);
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_TRUE(shieldedWaitReturned);
    // afterShield staying false shows the cancel took effect at Sleep(1), the first cancellation
    // point after the shield, and not later.
    EXPECT_FALSE(afterShield);
    EXPECT_EQ(code, 1u);
    CloseHandle(t);
    CloseHandle(inside);
    CloseHandle(release);
}

// This test does not use the scaling fixture, so it runs on the real clock.
TEST(Handles, ClosedOrUnknownHandlesFailCleanly)
{
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    // Closing the same handle a second time fails and sets ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
}

TEST(CriticalSection, IsReentrant)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owning thread can enter again without blocking, so the two Leave calls balance the two
    // entries.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
}

}  // namespace
