#pragma once
// The session log: each run of KESTRUN and of kestrun-dfu writes what happened in it (trace
// lines, message boxes with their answers, printers arriving and leaving, results) to a file of
// its own in $XDG_STATE_HOME/KESTRUN/logs/, so a technician has something to send to support
// once the window is closed. One record per line, UTF-8:
//
//     2026-12-17T14:20:00.123Z trace Device Arrived ...
//
// Line breaks inside a record are written as the two characters "\n". The newest 50 runs are
// kept, at most 50 MiB in all; a run's own log stops growing (with a last line saying so) at
// that size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/utf8_text.h"

namespace platform {

constexpr std::size_t kSessionLogRunsKept = 50;
constexpr std::uint64_t kSessionLogBytesKept = 50ull << 20;

// $XDG_STATE_HOME/KESTRUN/logs (the folder is made when a log starts).
std::string SessionLogFolder();

// Starts this run's log, "<program>-<UTC time>-<pid>.log" in the folder, with a first "start"
// record (the header: version, command line), and removes the oldest logs beyond what is kept.
// Returns the file's path; empty when no log could be made (the run goes on without one).
std::string StartSessionLog(const std::string& program, std::string_view header);
// One record of the running log, from any thread; nothing when no log runs. The kinds in use:
// start, trace, box, file, printer, report, stderr, end.
void SessionLogLine(std::string_view kind, std::string_view text, NonUtf8 other = NonUtf8::Windows1252);
// Writes the "end" record and closes the log.
void StopSessionLog(std::string_view summary);

// The logs in a folder, newest first (by the time in their names).
std::vector<std::string> SessionLogsNewestFirst(const std::string& folder);
// Removes the oldest logs in folder, never 'keep', until at most 'runs' remain and they hold at
// most 'bytes' together.
void PruneSessionLogs(const std::string& folder, std::size_t runs, std::uint64_t bytes, const std::string& keep = {});

}  // namespace platform
