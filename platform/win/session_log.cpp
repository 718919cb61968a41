/*
 * Keeps one log file for the process run in a single RunningLog whose mutex serializes every
 * write. StartSessionLog creates "<program>-<time>-<pid>.log" in the state folder's logs folder,
 * writes a start record and prunes older logs. SessionLogLine then appends records, and
 * StopSessionLog writes an end record and closes the file. Each record is one line: a UTC
 * timestamp, a kind and the text with line breaks escaped. Writing stops at kSessionLogBytesKept,
 * leaving one marker line.
 */
#include "platform/win/session_log.h"
#include "platform/win/systime.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include "platform/win/profile.h"

namespace platform {
namespace {

constexpr const char* kSuffix = ".log";

struct RunningLog {
    std::mutex lock;
    std::FILE* file = nullptr;
    std::string path;
    // Bytes of records counted since the start, compared against kSessionLogBytesKept.
    std::uint64_t written = 0;
    // Set once the full marker has been written, so it appears only once.
    bool full = false;
};

RunningLog& Running()
{
    // A function-local static is built on first use, and its construction is thread-safe.
    static RunningLog log;
    return log;
}

// The time part of a log's name, which orders the logs: "<program>-<time>-<pid>.log" (the
// program's own name may hold a '-').
std::string TimeOf(const std::string& name)
{
    // "my-app-20261217T142000.123Z-4242.log" gives "20261217T142000.123Z"; a name with fewer than
    // two '-' returns whole.
    const auto last = name.rfind('-');
    const auto before = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('-', last - 1);
    return before == std::string::npos ? name : name.substr(before + 1, last - before - 1);
}

std::string NameTime()
{
    std::string t = UtcTimestamp();  // 2026-12-17T14:20:00.123Z
    // Removing '-' and ':' leaves no '-' for TimeOf to split on, and the fixed-width digits sort
    // as text in time order.
    t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '-' || c == ':'; }), t.end());
    return t;  // 20261217T142000.123Z
}

void WriteLocked(RunningLog& log, std::string_view kind, std::string_view text, NonUtf8 other)
{
    std::string record = UtcTimestamp() + " " + std::string(kind) + " ";
    const std::string utf8 = ToUtf8(text, other);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        // Skipping the '\r' of a pair makes the following '\n' give a single escape.
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;  // "\r\n" is one break
        if (c == '\n' || c == '\r')
            record += "\\n";
        else
            record += c;
    }
    record += '\n';
    // With 990 of a 1000-byte cap written, a 20-byte record is dropped and the marker written
    // instead; the marker is not counted in written.
    if (log.written + record.size() > kSessionLogBytesKept) {
        // The log keeps its beginning; what fills it past its share is dropped, saying so once.
        if (!log.full) {
            const std::string last =
                UtcTimestamp() + " end the log is full (" + std::to_string(kSessionLogBytesKept) + " bytes)\n";
            std::fwrite(last.data(), 1, last.size(), log.file);
            std::fflush(log.file);
            log.full = true;
        }
        return;
    }
    std::fwrite(record.data(), 1, record.size(), log.file);
    std::fflush(log.file);  // a crash keeps what came before it
    log.written += record.size();
}

}  // namespace

std::string SessionLogFolder() { return StateFolder() + "/logs"; }

std::vector<std::string> SessionLogsNewestFirst(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form makes an unreadable folder give an empty list rather than throw;
    // iteration stops at the first error.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length check rules out a name that is only ".log".
        if (it->is_regular_file(ec) && name.size() > 4 && name.ends_with(kSuffix)) names.push_back(name);
    }
    // Newest time first; equal times fall back to the whole name, descending.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return TimeOf(a) != TimeOf(b) ? TimeOf(a) > TimeOf(b) : a > b; });
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(folder + "/" + n);
    return paths;
}

void PruneSessionLogs(const std::string& folder, std::size_t runs, std::uint64_t bytes, const std::string& keep)
{
    std::size_t kept = 0;
    std::uint64_t total = 0;
    for (const auto& path : SessionLogsNewestFirst(folder)) {
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(path, ec);
        const bool mine = path == keep;
        // With bytes 100 and sizes 60, 50, 30 in order, 60 is kept, 50 removed (110 > 100), 30
        // kept (90); a size that cannot be read adds nothing to the total.
        if (mine || (kept < runs && total + size <= bytes)) {
            ++kept;
            total += ec ? 0 : size;
            continue;
        }
        std::filesystem::remove(path, ec);
    }
}

std::string StartSessionLog(const std::string& program, std::string_view header)
{
    RunningLog& log = Running();
    std::lock_guard hold(log.lock);
    // A second start returns the running log's path without opening another file.
    if (log.file) return log.path;
    const std::string folder = SessionLogFolder();
    std::error_code ec;
    // A failure here surfaces as fopen failing.
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/" + program + "-" + NameTime() + "-" + std::to_string(::getpid()) + kSuffix;
    // "x" makes fopen fail when the name exists, so an existing file is never overwritten; logging
    // then stays off.
    std::FILE* file = std::fopen(path.c_str(), "wx");
    if (!file) return {};
    log.file = file;
    log.path = path;
    log.written = 0;
    log.full = false;
    WriteLocked(log, "start", header, NonUtf8::Escape);
    // The new log counts as one of the runs kept, and it is never the one removed.
    PruneSessionLogs(folder, kSessionLogRunsKept, kSessionLogBytesKept, path);
    return path;
}

void SessionLogLine(std::string_view kind, std::string_view text, NonUtf8 other)
{
    RunningLog& log = Running();
    std::lock_guard hold(log.lock);
    // Does nothing before a start or after a stop.
    if (log.file) WriteLocked(log, kind, text, other);
}

void StopSessionLog(std::string_view summary)
{
    RunningLog& log = Running();
    std::lock_guard hold(log.lock);
    if (!log.file) return;
    // Clearing both lets the end record out even after the log was full; it still has to fit under
    // the cap alone.
    log.full = false;
    log.written = 0;  // the closing record always goes out
    WriteLocked(log, "end", summary, NonUtf8::Escape);
    std::fclose(log.file);
    log.file = nullptr;
    log.path.clear();
}

}  // namespace platform
