#pragma once
// Calendar time, as Win32 hands it out (log headers and time stamps).
#include <string>

#include "platform/win/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

void GetSystemTime(LPSYSTEMTIME time);  // UTC
void GetLocalTime(LPSYSTEMTIME time);

namespace platform {
// "2026-12-17T14:20:00.123Z", now: the time stamp of every record the programs keep.
std::string UtcTimestamp();
}  // namespace platform
