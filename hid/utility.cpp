/*
 * Keeps one process-wide log state behind a critical section. LogMessage opens the file on its
 * first call. SetLogFilePath closes the file and clears the open attempt, so the next message
 * reopens at the new path. LogFilePath works out the path without opening anything. The default
 * path is read from the ini setting only while no path has been chosen, so a path set by
 * SetLogFilePath is never replaced by the setting.
 */
#include "hid/utility.h"

#include <cinttypes>
#include <cstdio>

#include "platform/win/systime.h"
#include "platform/win/profile.h"
#include "platform/win/sync.h"

namespace {

struct LogState {
    CRITICAL_SECTION cs;
    std::FILE* file = nullptr;
    // This is set before the open is tried, so a file that fails to open is not retried on every
    // message; only SetLogFilePath clears it.
    bool openAttempted = false;
    bool pathChosen = false;
    std::string path;
    // One buffer serves both the header date and the per-line time, which is safe only because
    // both are written under cs.
    char text[64] = {};  // date and time stamps
    ~LogState()
    {
        if (file) std::fclose(file);
    }
};
LogState g_log;

std::string DefaultPathLocked()
{
    std::string fallback = platform::StateFolder() + "/debugDD.log";
    platform::IniFile settings(platform::ConfigFolder() + "/Brantor.ini");
    return settings.Get("Log", "File", fallback);
}

void OpenLocked()
{
    g_log.openAttempted = true;
    if (!g_log.pathChosen) {
        g_log.path = DefaultPathLocked();
        g_log.pathChosen = true;
    }
    g_log.file = std::fopen(g_log.path.c_str(), "a+");
    if (!g_log.file) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The year modulo 100 keeps two digits, so the stamp reads MM/DD/YY followed by a space.
    std::snprintf(g_log.text, sizeof g_log.text, "%02u/%02u/%02u ", now.wMonth, now.wDay, now.wYear % 100u);
    std::fprintf(g_log.file, "\n\nlogfile opened on %s, handle = %x, debug = %d\n", g_log.text,
                 static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(g_log.file)), 1);
}

}  // namespace

void CUtility::LogMessage(const char* pszText, int bWithTime)
{
    platform::CsLock lock(g_log.cs);
    if (!g_log.openAttempted) OpenLocked();
    if (!g_log.file) return;
    std::fputs("\n--> ", g_log.file);
    if (bWithTime) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::snprintf(g_log.text, sizeof g_log.text, "%02u:%02u:%02u ", now.wHour, now.wMinute, now.wSecond);
        std::fputs(g_log.text, g_log.file);
    }
    std::fputs(pszText ? pszText : "", g_log.file);
    // Flushing after every line keeps the file complete even if the process dies without running
    // LogState's destructor.
    std::fflush(g_log.file);
}

void CUtility::SetLogFilePath(const std::string& path)
{
    platform::CsLock lock(g_log.cs);
    if (g_log.file) std::fclose(g_log.file);
    g_log.file = nullptr;
    g_log.openAttempted = false;
    g_log.path = path;
    g_log.pathChosen = true;
}

std::string CUtility::LogFilePath()
{
    platform::CsLock lock(g_log.cs);
    if (!g_log.pathChosen) {
        g_log.path = DefaultPathLocked();
        g_log.pathChosen = true;
    }
    return g_log.path;
}
