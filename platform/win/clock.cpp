#include "platform/win/clock.h"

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
    s.scale = scale >= 1.0 ? scale : 1.0;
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

void SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    // Nothing to wait for but the time and a cancellation, which wakes the wait. The wait's
    // timer has no slack (KeepTimersExact), so it ends within the kernel's wake-up latency of
    // the deadline; the last stretch is not spun out awake, as a spin would cost every worker
    // and simulated device a slice of a core on each sleep.
    WaitForObjectsUntil({}, false, deadline);
}

}  // namespace platform

DWORD GetTickCount() { return static_cast<DWORD>(platform::ScaledNowMs()); }
ULONGLONG GetTickCount64() { return platform::ScaledNowMs(); }

void Sleep(DWORD ms) { platform::SleepUntil(platform::DeadlineAfter(ms)); }
