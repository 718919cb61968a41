#include "tools/kestrun-dfu/history_reader.h"

#include <cstdio>
#include <cstdlib>

namespace kdfu {
namespace {

void SkipBlanks(const std::string& s, std::size_t& i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
        ++i;
}

bool ReadString(const std::string& s, std::size_t& i, std::string& out)
{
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
        default: out += s[i];
        }
    }
    return false;
}

bool ReadScalar(const std::string& s, std::size_t& i, std::string& out)
{
    const std::size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ')
        ++i;
    out = s.substr(start, i - start);
    return !out.empty();
}

std::string Cut(const std::string& s, std::size_t width)
{
    return s.size() <= width ? s : s.substr(0, width - 1) + "~";
}

}  // namespace

std::string HistoryEntry::Get(const std::string& key) const
{
    const auto it = fields.find(key);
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
        if (!ReadString(line, i, key))
            return false;
        SkipBlanks(line, i);
        if (i >= line.size() || line[i++] != ':')
            return false;
        SkipBlanks(line, i);
        if (i < line.size() && line[i] == '"' ? !ReadString(line, i, value) : !ReadScalar(line, i, value))
            return false;
        entry.fields[key] = value;
        SkipBlanks(line, i);
        if (i >= line.size())
            return false;
        if (line[i] == '}') {
            ++i;
            SkipBlanks(line, i);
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
    std::snprintf(row, sizeof row, "%-24s %-6s %-24s %-6s %-6s %10s %8s  %s\n", "TIME (UTC)", "RESULT", "SERIAL", "VID",
                  "PID", "BYTES", "SECONDS", "FILE / ERROR");
    out += row;
    for (const auto& e : entries) {
        const bool ok = e.Get("ok") == "true";
        std::string what = e.Get("file");
        // An upgrade's own line, beside the lines of its downloads.
        if (!e.Get("run").empty())
            what = e.Get("run") + " " + what;
        if (!ok)
            what += ": " + e.Get("text");
        std::string serial = e.Get("serial");
        if (serial.empty())
            serial = "-";
        std::snprintf(row, sizeof row, "%-24s %-6s %-24s %-6s %-6s %10s %8s  %s\n", Cut(e.Get("time"), 24).c_str(),
                      ok ? "ok" : "FAILED", Cut(serial, 24).c_str(), e.Get("vid").c_str(), e.Get("pid").c_str(),
                      e.Get("bytes").c_str(), e.Get("seconds").c_str(), what.c_str());
        out += row;
    }
    if (entries.empty())
        out += "(no downloads or upgrades recorded)\n";
    return out;
}

}  // namespace kdfu
