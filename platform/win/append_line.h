#pragma once
// Appending one record to a log that several processes write at once: each record is a single
// line, added by one write to a file opened for appending, so readers never see two records
// interleaved.
#include <string>

namespace platform {

// Appends line (a newline is added when it has none) to path, creating the file (0644) and not
// its folder. False when the file cannot be opened or the line did not go out whole. Should an
// earlier writer have left a torn last line (disk full), this line starts on a line of its own.
bool AppendWholeLine(const std::string& path, std::string line);

// Whether standard error goes to a terminal (progress bars) or to a file or pipe (plain lines).
bool StandardErrorIsTerminal();

}  // namespace platform
