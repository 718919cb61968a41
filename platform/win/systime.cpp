/*
 * Fills Win32 SYSTEMTIME from the system clock, in UTC or local time, and formats UTC time stamps
 * with millisecond precision.
 */
#include "platform/win/systime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

void Fill(LPSYSTEMTIME out, const std::tm& tm, int ms)
{
    // tm counts years from 1900 and months from 0, while SYSTEMTIME uses the full year and starts
    // months at 1.
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    out->wSecond = static_cast<WORD>(tm.tm_sec);
    out->wMilliseconds = static_cast<WORD>(ms);
}

void Now(LPSYSTEMTIME out, bool local)
{
    // A null pointer is ignored.
    if (!out) return;
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Milliseconds past the whole second: 1700000000123 ms since the epoch gives 123.
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    // The _r variants fill a tm the caller owns, so concurrent calls share no static buffer.
    if (local)
        localtime_r(&t, &tm);
    else
        gmtime_r(&t, &tm);
    Fill(out, tm, ms);
}

}  // namespace

void GetSystemTime(LPSYSTEMTIME time) { Now(time, false); }
void GetLocalTime(LPSYSTEMTIME time) { Now(time, true); }

std::string platform::UtcTimestamp()
{
    SYSTEMTIME t{};
    GetSystemTime(&t);
    char s[64];
    std::snprintf(s, sizeof s, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return s;
}
