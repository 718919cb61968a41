#pragma once
// The one clock of the system. Every sleep, wait, window timer and simulated device delay
// runs on it; KESTRUN_TIME_SCALE=N (or --time-scale N) makes all of them N times faster.
#include <chrono>

#include "platform/win/types.h"

namespace platform {

// Read KESTRUN_TIME_SCALE once; call early in main() (before threads start).
void InitTimeScaleFromEnvironment();
// The fastest the clock runs: window timers tick in whole real milliseconds, so a second of the
// scaled clock must stay at least one of them.
constexpr double kMaxTimeScale = 1000;
// Scale factor from 1 to kMaxTimeScale (values below 1 are taken as 1: the clock never runs
// slower than real time; values above the most are taken as the most).
void SetTimeScale(double scale);
double TimeScale();

// Real duration that a span of the scaled clock takes.
std::chrono::nanoseconds ScaledToReal(std::chrono::nanoseconds scaled);
inline std::chrono::nanoseconds ScaledMsToReal(DWORD ms) { return ScaledToReal(std::chrono::milliseconds(ms)); }

// Milliseconds of the scaled clock since the process started (monotonic).
std::uint64_t ScaledNowMs();

}  // namespace platform

// Win32 names over the scaled clock. Sleep is a cancellation point of the calling worker.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);
