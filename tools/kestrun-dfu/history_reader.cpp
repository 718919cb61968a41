/*
 * Reads back history lines written as flat JSON objects and lays them out as a table.
 * ParseHistoryLine walks a line with one index that each helper advances by reference: SkipBlanks,
 * ReadString for quoted keys and values, and ReadScalar for bare numbers and booleans. Each pair
 * is stored as text in HistoryEntry.fields. HistoryTable turns entries into fixed-width rows,
 * HistoryMatches filters them by serial and day, and IsHistoryDay checks a day argument before it
 * serves as a bound.
 */
#include "tools/kestrun-dfu/history_reader.h"

#include <cstdio>
#include <cstdlib>

namespace kdfu {
namespace {

void SkipBlanks(const std::string& s, std::size_t& i)
{
    // A '\r' counts as blank, so one left at a line's end does not fail the check that the object
    // ends the line.
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
        ++i;
}

bool ReadString(const std::string& s, std::size_t& i, std::string& out)
{
    // On entry i must sit on the opening quote; on success it is past the closing quote, and a
    // string that never closes returns false.
    if (i >= s.size() || s[i] != '"')
        return false;
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character fails the string.
        if (++i >= s.size())
            return false;
        switch (s[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (i + 4 >= s.size())
                return false;
            const long code = std::strtol(s.substr(i + 1, 4).c_str(), nullptr, 16);
            // The writer escapes single bytes only; wider code points read as '?'.
            out += code < 0x100 ? static_cast<char>(code) : '?';
            i += 4;
            break;
        }
        // Any other escape, such as \" or \\, stands for the character itself.
        default: out += s[i];
        }
    }
    return false;
}

bool ReadScalar(const std::string& s, std::size_t& i, std::string& out)
{
    const std::size_t start = i;
    // A bare value ends at a comma, a brace or a space; an empty one, as in "key":, fails.
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ')
        ++i;
    out = s.substr(start, i - start);
    return !out.empty();
}

std::string Cut(const std::string& s, std::size_t width)
{
    // A longer text keeps width - 1 characters and a '~': at width 10, "ABCDEFGHIJKL" becomes
    // "ABCDEFGHI~".
    return s.size() <= width ? s : s.substr(0, width - 1) + "~";
}

}  // namespace

std::string HistoryEntry::Get(const std::string& key) const
{
    const auto it = fields.find(key);
    // A missing key reads as empty, which the table and filter treat as absent.
    return it == fields.end() ? std::string() : it->second;
}

bool ParseHistoryLine(const std::string& line, HistoryEntry& entry)
{
    std::size_t i = 0;
    SkipBlanks(line, i);
    if (i >= line.size() || line[i++] != '{')
        return false;
    for (;;) {
        SkipBlanks(line, i);
        std::string key, value;
        // Keys must be quoted, so even "{}" fails here, since '}' is no quote.
        if (!ReadString(line, i, key))
            return false;
        SkipBlanks(line, i);
        if (i >= line.size() || line[i++] != ':')
            return false;
        SkipBlanks(line, i);
        if (i < line.size() && line[i] == '"' ? !ReadString(line, i, value) : !ReadScalar(line, i, value))
            return false;
        // A repeated key keeps its last value.
        entry.fields[key] = value;
        SkipBlanks(line, i);
        if (i >= line.size())
            return false;
        if (line[i] == '}') {
            ++i;
            SkipBlanks(line, i);
            // Only blanks may follow the closing brace; two objects on one line fail.
            return i == line.size();
        }
        if (line[i++] != ',')
            return false;
    }
}

std::string HistoryTable(const std::vector<HistoryEntry>& entries)
{
    std::string out;
    char row[512];
    std::snprintf(row, sizeof row, "%-24s %-9s %-24s %-10s %-6s %-6s %10s %8s  %s\n", "TIME (UTC)", "RESULT", "SERIAL",
                  "MODEL", "VID", "PID", "BYTES", "SECONDS", "FILE / ERROR");
    out += row;
    for (const auto& e : entries) {
        // Only kind "workflow" marks a run; any other line, including one without a kind, reads as
        // a download.
        const bool run = e.Get("kind") == "workflow";
        // A download says ok or not; a run says its result, the run's own name in front.
        std::string result = run ? e.Get("result") : e.Get("ok") == "true" ? "ok" : "failed";
        const bool ok = result == "ok";
        if (!ok)
            for (char& c : result) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        std::string what = run ? e.Get("run") + " " + e.Get("file") : e.Get("file");
        if (!ok)
            what += ": " + (run || e.Get("text").empty() ? e.Get("message") : e.Get("text"));
        if (!e.Get("sent").empty())
            what += " (sent as " + e.Get("sent") + ")";
        const std::string before = e.Get("versionsBefore"), after = e.Get("versionsAfter");
        if (!before.empty() || !after.empty())
            what += " [" + (before.empty() ? "-" : before) + (run ? " -> " + (after.empty() ? "-" : after) : "") + "]";
        // One row a line: a message's own line breaks become spaces here.
        for (char& c : what)
            if (c == '\n' || c == '\r')
                c = ' ';
        const auto dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
        std::snprintf(row, sizeof row, "%-24s %-9s %-24s %-10s %-6s %-6s %10s %8s  %s\n", Cut(e.Get("time"), 24).c_str(),
                      result.c_str(), Cut(dash(e.Get("serial")), 24).c_str(), Cut(dash(e.Get("model")), 10).c_str(),
                      dash(e.Get("vid")).c_str(), dash(e.Get("pid")).c_str(), dash(e.Get("bytes")).c_str(),
                      dash(e.Get("seconds")).c_str(), what.c_str());
        out += row;
    }
    if (entries.empty())
        out += "(no downloads or upgrades recorded)\n";
    return out;
}

bool IsHistoryDay(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int year = std::atoi(text.substr(0, 4).c_str()), month = std::atoi(text.substr(5, 2).c_str()),
              day = std::atoi(text.substr(8, 2).c_str());
    // February allows 29 here; the leap-year test below takes off the 29th where needed, so
    // 2023-02-29 and 1900-02-29 fail while 2000-02-29 passes.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

bool HistoryMatches(const HistoryEntry& entry, const HistoryFilter& filter)
{
    if (!filter.serial.empty() && entry.Get("serial") != filter.serial)
        return false;
    // The line's time is ISO 8601 in UTC: its first ten characters are its day, which compare
    // as text.
    const std::string day = entry.Get("time").substr(0, 10);
    if (!filter.since.empty() && day < filter.since)
        return false;
    if (!filter.until.empty() && day > filter.until)
        return false;
    return true;
}

}  // namespace kdfu
