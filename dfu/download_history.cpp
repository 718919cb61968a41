/*
 * Builds and appends the one-line JSON record of a device download to the shared history file.
 * DownloadHistoryLine resolves the file paths and the digest, converts device strings from
 * Windows-1252, and lays out the fields in a fixed order. AppendDownloadHistory and
 * AppendHistoryLine both write a whole line to the same file, so download lines and other kinds of
 * lines interleave there.
 */
#include "dfu/download_history.h"

#include <cstdio>
#include <filesystem>

#include "contracts/printer_products.h"
#include "platform/win/sha256.h"

#include "dfu/json_text.h"
#include "platform/win/append_line.h"
#include "platform/win/profile.h"
#include "platform/win/systime.h"

namespace {

// Formats a value as a quoted, zero-padded hex string. For example, Hex(0x4b, 4) gives "0x004b"
// with its quotes. Eight digits need 13 bytes including the NUL, which fits in the 16-byte buffer.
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

// An empty name is returned unchanged. If the path cannot be made absolute, the name is returned
// as given. Otherwise lexically_normal removes "." and ".." segments, so one file is recorded
// under one spelling.
std::string AbsoluteFilePath(const std::string& path)
{
    if (path.empty()) return path;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// "unknown" covers both a product the table does not know and an enum value that no case handles
// (the return after the switch).
std::string PrinterModelName(WORD pid, WORD bcd)
{
    const auto model = PrinterProductModel(pid, bcd);
    if (!model) return "unknown";
    switch (*model) {
    case ProductModel::Tarrow: return "tarrow";
    case ProductModel::Pelling: return "pelling";
    case ProductModel::Ossary: return "ossary";
    case ProductModel::Venmoor: return "venmoor";
    case ProductModel::Quellin: return "quellin";
    case ProductModel::TarrowPlus: return "tarrowplus";
    case ProductModel::Dornell: return "dornell";
    }
    return "unknown";
}

// The duration is printed with three decimals. "file" falls back to the sent file's absolute path
// when no run supplied the chosen one.
std::string DownloadHistoryLine(const DownloadOutcome& o)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
    const std::string sent = AbsoluteFilePath(o.file.str());
    const std::string chosen = o.chosen.empty() ? sent : o.chosen;
    // Without a run, the file as given is the one chosen: its digest is taken here, before a
    // caller's temporary copy goes.
    const std::string sha = !o.sha256.empty() ? o.sha256 : o.chosen.empty() ? platform::Sha256HexOfFile(sent).value_or("") : "";
    std::string message;
    // "message" is the trace text in UTF-8 with carriage returns removed, so "bad\r\nblock"
    // becomes "bad\nblock". "text" keeps the raw trace text.
    for (char c : platform::ToUtf8(o.text.str(), kDesignText))
        if (c != '\r') message += c;
    // "sent" appears only when it differs from "file". "ok" and "outcome" both derive from o.ok.
    return "{\"time\":" + JsonString(platform::UtcTimestamp()) + ",\"kind\":\"download\",\"file\":" + JsonString(chosen) +
           (sent != chosen ? ",\"sent\":" + JsonString(sent) : std::string()) + ",\"sha256\":" + JsonString(sha) +
           ",\"path\":" + JsonString(o.path.str()) + ",\"name\":" + JsonString(o.name.str(), kDesignText) +
           ",\"serial\":" + JsonString(o.serial.str(), kDesignText) + ",\"model\":" + JsonString(PrinterModelName(o.pid, o.bcd)) +
           ",\"vid\":" + Hex(o.vid, 4) + ",\"pid\":" + Hex(o.pid, 4) + ",\"bcd\":" + Hex(o.bcd, 4) +
           ",\"versionsBefore\":" + JsonString(o.versions.str(), kDesignText) + ",\"bytes\":" + std::to_string(o.bytes) +
           ",\"blocks\":" + std::to_string(o.blocks) + ",\"blockSize\":" + std::to_string(o.blockSize) +
           ",\"seconds\":" + seconds + ",\"ok\":" + (o.ok ? "true" : "false") + ",\"result\":" + Hex(o.result, 8) +
           ",\"text\":" + JsonString(o.text.str(), kDesignText) + ",\"outcome\":" + (o.ok ? "\"ok\"" : "\"failed\"") +
           ",\"message\":" + JsonString(message) + "}";
}

// Returns false when the line could not be written. The download's result is not touched.
bool AppendDownloadHistory(const DownloadOutcome& outcome)
{
    return platform::AppendWholeLine(DownloadHistoryPath(), DownloadHistoryLine(outcome));
}

bool AppendHistoryLine(const std::string& line) { return platform::AppendWholeLine(DownloadHistoryPath(), line); }
