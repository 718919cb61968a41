#pragma once
// Reading the update history back: each line is one flat JSON object (dfu/download_history.h).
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
// The entries as a table, oldest first, with a heading.
std::string HistoryTable(const std::vector<HistoryEntry>& entries);

}  // namespace kdfu
