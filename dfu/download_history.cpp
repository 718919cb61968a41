#include "dfu/download_history.h"

#include <cstdio>

#include "dfu/json_text.h"
#include "platform/win/append_line.h"
#include "platform/win/profile.h"
#include "platform/win/systime.h"

namespace {

std::string Hex(unsigned value, int digits)
{
    char s[16];
    std::snprintf(s, sizeof s, "\"0x%0*x\"", digits, value);
    return s;
}

}  // namespace

// The device's strings and the traced texts are the design's Windows-1252; the file's name is the
// file system's bytes.
constexpr auto kDesignText = platform::NonUtf8::Windows1252;

std::string DownloadHistoryPath() { return platform::StateFolder() + "/history.jsonl"; }

std::string DownloadHistoryLine(const DownloadOutcome& o)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
    return "{\"time\":" + JsonString(platform::UtcTimestamp()) + ",\"file\":" + JsonString(o.file.str()) + ",\"path\":" + JsonString(o.path.str()) +
           ",\"name\":" + JsonString(o.name.str(), kDesignText) + ",\"serial\":" + JsonString(o.serial.str(), kDesignText) + ",\"vid\":" + Hex(o.vid, 4) +
           ",\"pid\":" + Hex(o.pid, 4) + ",\"bcd\":" + Hex(o.bcd, 4) + ",\"bytes\":" + std::to_string(o.bytes) +
           ",\"blocks\":" + std::to_string(o.blocks) + ",\"blockSize\":" + std::to_string(o.blockSize) +
           ",\"seconds\":" + seconds + ",\"ok\":" + (o.ok ? "true" : "false") + ",\"result\":" + Hex(o.result, 8) +
           ",\"text\":" + JsonString(o.text.str(), kDesignText) + "}";
}

bool AppendDownloadHistory(const DownloadOutcome& outcome)
{
    return platform::AppendWholeLine(DownloadHistoryPath(), DownloadHistoryLine(outcome));
}
