#include "dfu/download_history.h"

#include <chrono>
#include <cstdio>

#include "platform/win/append_line.h"
#include "platform/win/profile.h"

namespace {

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // 8-bit text is Windows-1252; bytes outside ASCII go out as their code point.
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string Hex(unsigned value, int digits)
{
    char s[16];
    std::snprintf(s, sizeof s, "\"0x%0*x\"", digits, value);
    return s;
}

std::string UtcNow()
{
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    char s[40];
    std::snprintf(s, sizeof s, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  static_cast<int>(hms.subseconds().count()));
    return s;
}

}  // namespace

std::string DownloadHistoryPath() { return platform::StateFolder() + "/history.jsonl"; }

std::string DownloadHistoryLine(const DownloadOutcome& o)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
    return "{\"time\":" + JsonText(UtcNow()) + ",\"file\":" + JsonText(o.file.str()) + ",\"path\":" + JsonText(o.path.str()) +
           ",\"name\":" + JsonText(o.name.str()) + ",\"serial\":" + JsonText(o.serial.str()) + ",\"vid\":" + Hex(o.vid, 4) +
           ",\"pid\":" + Hex(o.pid, 4) + ",\"bcd\":" + Hex(o.bcd, 4) + ",\"bytes\":" + std::to_string(o.bytes) +
           ",\"blocks\":" + std::to_string(o.blocks) + ",\"blockSize\":" + std::to_string(o.blockSize) +
           ",\"seconds\":" + seconds + ",\"ok\":" + (o.ok ? "true" : "false") + ",\"result\":" + Hex(o.result, 8) +
           ",\"text\":" + JsonText(o.text.str()) + "}";
}

bool AppendDownloadHistory(const DownloadOutcome& outcome)
{
    return platform::AppendWholeLine(DownloadHistoryPath(), DownloadHistoryLine(outcome));
}
