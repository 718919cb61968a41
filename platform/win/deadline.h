#pragma once
// Sleeps and waits for a point of real time on the platform clock (clock.h): a device's poll
// time runs from its answer, so the sleep that follows it is for a deadline taken then, and it
// should end there and not much later.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win/sync.h"
#include "platform/win/types.h"

namespace platform {

// The point of real time at which ms of the scaled clock from now have passed.
std::chrono::steady_clock::time_point DeadlineAfter(DWORD ms);

// Sleeps until the deadline and not much past it: no timer slack, and the thread asks to be
// woken as much before the deadline as its wake-ups usually come late, waiting out what is left
// awake; never ends before the deadline. A cancellation point; Sleep(ms) is
// SleepUntil(DeadlineAfter(ms)).
void SleepUntil(std::chrono::steady_clock::time_point deadline);

// WaitForObjects until a point of real time; none: no time-out.
DWORD WaitForObjectsUntil(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll,
                          std::optional<std::chrono::steady_clock::time_point> deadline);

// For timed waits of the calling thread: no timer slack (once per thread).
void KeepTimersExact();

}  // namespace platform
