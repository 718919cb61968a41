#pragma once
// Reading the update history back: each line is one flat JSON object (dfu/download_history.h), a
// device's download or an engine run's outcome (workflows/workflow_history.h); lines older than
// the run lines and their fields read as downloads.
#include <map>
#include <string>
#include <vector>

namespace kdfu {

// The line's fields as text: strings unquoted and unescaped, numbers and booleans as written.
struct HistoryEntry {
    std::map<std::string, std::string> fields;
    std::string Get(const std::string& key) const;
};

// False for anything but one whole flat object (a torn line, say).
bool ParseHistoryLine(const std::string& line, HistoryEntry& entry);
// The entries as a table, oldest first, with a heading: one row each.
std::string HistoryTable(const std::vector<HistoryEntry>& entries);

// Which lines `history` shows: a printer's serial number (exactly), and days (YYYY-MM-DD, UTC,
// both ends included); empty: no limit.
struct HistoryFilter {
    std::string serial, since, until;
};
// Whether text is a day as the filter takes it (YYYY-MM-DD, a real date).
bool IsHistoryDay(const std::string& text);
bool HistoryMatches(const HistoryEntry& entry, const HistoryFilter& filter);

}  // namespace kdfu
