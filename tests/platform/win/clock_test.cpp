// Sleeps on the platform clock: a sleep ends at its deadline, never before and not grossly
// after, on the scaled clock as on the real one, and a cancellation ends it early.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/deadline.h"
#include "platform/win/thread.h"

namespace {

using namespace std::chrono;
using Clock = steady_clock;

struct ClockScale : ::testing::Test {
    void TearDown() override { platform::SetTimeScale(1.0); }
};

TEST_F(ClockScale, DeadlineIsTheScaledTimeFromNow)
{
    struct Case {
        double scale;
        DWORD ms;
        nanoseconds real;
    };
    for (const Case& c : {Case{1, 0, 0ms}, Case{1, 1, 1ms}, Case{1, 250, 250ms}, Case{100, 1000, 10ms}, Case{1000, 1, 1us}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", " << c.ms << " ms");
        platform::SetTimeScale(c.scale);
        const auto before = Clock::now();
        const auto due = platform::DeadlineAfter(c.ms);
        const auto after = Clock::now();
        EXPECT_GE(due, before + c.real);
        EXPECT_LE(due, after + c.real);
    }
}

TEST_F(ClockScale, SleepNeverEndsBeforeItsDeadline)
{
    for (double scale : {1.0, 50.0}) {
        platform::SetTimeScale(scale);
        for (DWORD ms : {0u, 1u, 3u, 20u}) {
            const auto due = platform::DeadlineAfter(ms);
            platform::SleepUntil(due);
            EXPECT_GE(Clock::now(), due) << "SleepUntil, " << ms << " ms at scale " << scale;
            const auto start = Clock::now();
            Sleep(ms);
            EXPECT_GE(Clock::now() - start, platform::ScaledMsToReal(ms)) << "Sleep, " << ms << " ms at scale " << scale;
        }
    }
    // Many sleeps in a row teach the thread how late its wake-ups come, and it then asks to be
    // woken that much earlier: none of them may end before its deadline for it.
    platform::SetTimeScale(1.0);
    int early = 0;
    for (int i = 0; i < 400; ++i) {
        const auto due = platform::DeadlineAfter(i % 4 == 3 ? 0 : 1);
        platform::SleepUntil(due);
        early += Clock::now() < due;
    }
    EXPECT_EQ(early, 0) << "of 400 sleeps ended before their deadline";
    // A deadline already past: back at once.
    const auto start = Clock::now();
    platform::SleepUntil(start - 1s);
    EXPECT_LT(Clock::now() - start, 1s);
}

// A download sleeps the device's poll time after every block: what each sleep overshoots adds
// up over thousands of them. Each 1 ms sleep is paired with the operating system's own 1 ms
// sleep taken right after it, so a loaded machine lengthens both alike: the median of what ours
// takes beyond the other stays far under a whole poll, which a sleep rounded up to the next
// millisecond, or one that overshoots by its own length, would not.
TEST_F(ClockScale, OneMillisecondSleepsOvershootFarLessThanAPoll)
{
    constexpr int kSleeps = 101;
    std::vector<double> beyondUs;
    for (int i = 0; i < kSleeps; ++i) {
        auto start = Clock::now();
        Sleep(1);
        const double ours = duration<double, std::micro>(Clock::now() - start).count();
        start = Clock::now();
        std::this_thread::sleep_for(1ms);  // the reference, not a wait of the product's
        const double theirs = duration<double, std::micro>(Clock::now() - start).count();
        beyondUs.push_back(ours - theirs);
    }
    std::nth_element(beyondUs.begin(), beyondUs.begin() + kSleeps / 2, beyondUs.end());
    EXPECT_LT(beyondUs[kSleeps / 2], 400.0) << "median of a 1 ms sleep's time beyond the system's own, us";
}

TEST_F(ClockScale, CancelEndsALongSleep)
{
    std::atomic<bool> woke{false};
    HANDLE t = platform::StartThread([&] {
        Sleep(600000);  // ten minutes
        woke = true;
        return DWORD{0};
    });
    Sleep(20);
    ASSERT_TRUE(platform::CancelThread(t, 3));
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 3u);
    EXPECT_FALSE(woke);
    CloseHandle(t);
}

// A sleep is a cancellation point however short it is on the real clock: a worker that only
// sleeps in a loop ends when cancelled, at any scale the clock accepts.
TEST_F(ClockScale, EverySleepIsACancellationPoint)
{
    struct Case {
        double scale;
        DWORD ms;
    };
    const Case cases[] = {{1, 0}, {platform::kMaxTimeScale, 0}, {platform::kMaxTimeScale, 1}, {platform::kMaxTimeScale, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", Sleep(" << c.ms << ")");
        platform::SetTimeScale(c.scale);
        std::atomic<bool> giveUp{false};
        std::atomic<int> rounds{0};
        HANDLE t = platform::StartThread([&] {
            while (!giveUp) {
                Sleep(c.ms);
                ++rounds;
            }
            return DWORD{0};
        });
        while (rounds < 10) Sleep(1);
        ASSERT_TRUE(platform::CancelThread(t, 3));
        const DWORD waited = WaitForSingleObject(t, static_cast<DWORD>(20000 * c.scale));  // 20 s real
        giveUp = true;  // lets a thread that missed the cancellation end, so the test can
        WaitForSingleObject(t, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(t, &code);
        EXPECT_EQ(waited, WAIT_OBJECT_0);
        EXPECT_EQ(code, 3u);
        CloseHandle(t);
    }
    // A scale the clock cannot keep (its timers have a real millisecond at least) is the most it can.
    platform::SetTimeScale(1e6);
    EXPECT_EQ(platform::TimeScale(), platform::kMaxTimeScale);
}

}  // namespace
