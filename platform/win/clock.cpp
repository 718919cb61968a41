#include "platform/win/clock.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <sys/prctl.h>

#include "platform/win/sync.h"
#include "platform/win/deadline.h"
#include "platform/win/thread.h"

namespace platform {
namespace {
// The scaled clock is piecewise linear: a change of scale starts a new piece where the old one
// ended, so the clock stays monotonic when tests change the scale between cases.
struct ClockState {
    std::mutex mutex;
    double scale = 1.0;
    std::chrono::steady_clock::time_point realBase = std::chrono::steady_clock::now();
    double scaledBaseMs = 0.0;
};
ClockState& State()
{
    static ClockState s;
    return s;
}
double ScaledNowMsLocked(ClockState& s, std::chrono::steady_clock::time_point now)
{
    return s.scaledBaseMs + std::chrono::duration<double, std::milli>(now - s.realBase).count() * s.scale;
}
}  // namespace

void InitTimeScaleFromEnvironment()
{
    if (const char* s = std::getenv("KESTRUN_TIME_SCALE")) {
        char* end = nullptr;
        double v = std::strtod(s, &end);
        if (end != s) SetTimeScale(v);
    }
}

void SetTimeScale(double scale)
{
    auto& s = State();
    std::lock_guard lock(s.mutex);
    auto now = std::chrono::steady_clock::now();
    s.scaledBaseMs = ScaledNowMsLocked(s, now);
    s.realBase = now;
    s.scale = scale >= 1.0 ? std::min(scale, kMaxTimeScale) : 1.0;
}

double TimeScale()
{
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.scale;
}

std::chrono::nanoseconds ScaledToReal(std::chrono::nanoseconds scaled)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(scaled.count()) / TimeScale()));
}

std::uint64_t ScaledNowMs()
{
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return static_cast<std::uint64_t>(ScaledNowMsLocked(s, std::chrono::steady_clock::now()));
}

std::chrono::steady_clock::time_point DeadlineAfter(DWORD ms)
{
    return std::chrono::steady_clock::now() + ScaledMsToReal(ms);
}

void KeepTimersExact()
{
    thread_local bool exact = false;
    if (exact) return;
    exact = true;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

namespace {
// How early a sleeping thread asks to be woken, learnt per thread from how late its wake-ups
// come. The timer has no slack (KeepTimersExact), yet the kernel (on a virtual machine most of
// all) still wakes a thread some tens of microseconds after its time, and a download pays that
// after each of its thousands of status polls. Asking that much earlier and waiting out what is
// left of the deadline awake takes it back; the estimate follows the lower quartile of the
// wake-up delays, so three wake-ups in four come at or after the deadline and need no awake
// wait, and the fourth waits a few microseconds. Bounded (0.1 ms), so a burst of preemption on a
// busy machine cannot make a thread wait awake for long.
constexpr std::chrono::nanoseconds kEarlyStep{1000};
constexpr std::chrono::nanoseconds kEarliest{100000};

struct WakeEstimate {
    std::chrono::nanoseconds early{0};

    void Learn(std::chrono::nanoseconds late)
    {
        // A quantile by stochastic approximation: down three steps for a delay under the
        // estimate, up one for a delay at or over it, settles where a quarter are under.
        if (late < early)
            early = std::max(early - 3 * kEarlyStep, std::chrono::nanoseconds{0});
        else
            early = std::min(early + kEarlyStep, kEarliest);
    }
};
}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    // Nothing to wait for but the time and a cancellation, which wakes the wait. A sleep shorter
    // than the early wake-up waits only awake, yet stays a cancellation point: a worker that
    // sleeps in a loop at a high time scale must still see shutdown.
    CancellationPoint();
    thread_local WakeEstimate estimate;
    const auto wakeAt = deadline - estimate.early;
    if (wakeAt > std::chrono::steady_clock::now()) {
        WaitForObjectsUntil({}, false, wakeAt);
        estimate.Learn(std::chrono::steady_clock::now() - wakeAt);
    }
    // At most the estimate is left: never end early. Not a yield: on a busy machine that hands the
    // core to another thread for a whole time slice, milliseconds, where a few microseconds were
    // left.
    while (std::chrono::steady_clock::now() < deadline) {
    }
}

}  // namespace platform

DWORD GetTickCount() { return static_cast<DWORD>(platform::ScaledNowMs()); }
ULONGLONG GetTickCount64() { return platform::ScaledNowMs(); }

void Sleep(DWORD ms) { platform::SleepUntil(platform::DeadlineAfter(ms)); }
