/*
 * Builds a support bundle: after checking the output path's shape, it gathers a version note, the
 * download history and the newest session logs into one in-memory TarWriter archive under the
 * KESTRUN-support/ folder. It then replaces the output file with the finished archive in a single
 * write. The report's "entries" array lists each file the archive accepted, with its name and byte
 * count. An entry the archive refuses is left out of both. A bad path or a failed write ends with
 * status 3.
 */
#include "tools/kestrun-dfu/support_bundle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dfu/download_history.h"
#include "platform/win/file_bytes.h"
#include "platform/win/session_log.h"
#include "platform/win/systime.h"
#include "platform/win/whole_file.h"
#include "tools/kestrun-dfu/tar_writer.h"
#include "tools/kestrun-dfu/transfer.h"

namespace kdfu {
namespace {

constexpr const char* kFolder = "KESTRUN-support/";

// Last write time as seconds since the system clock's epoch, or 0 when it cannot be read, which
// the tar writes as an mtime of 0.
std::int64_t ModifiedSeconds(const std::string& path)
{
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(path, ec);
    if (ec)
        return 0;
    const auto system = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

std::int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}


}  // namespace

bool SupportBundle(const Command& command, const Options&, Report& report)
{
    report.Text("file", command.file);
    if (const std::string why = Unwritable(command.file); !why.empty())
        return Fail(report, why, 3);

    TarWriter tar;
    report.BeginArray("entries");
    // The report lists an entry only after tar.Add accepts it, so it never names a file the
    // archive lacks.
    const auto add = [&](const std::string& name, const std::string& content, std::int64_t mtime) {
        if (!tar.Add(kFolder + name, content, mtime))
            return;
        report.BeginItem();
        report.Text("name", kFolder + name);
        report.Number("bytes", static_cast<std::int64_t>(content.size()));
        report.EndItem();
    };

    const auto logs = platform::SessionLogsNewestFirst(platform::SessionLogFolder());
    // With 14 logs kept, for example, the note reads "logs: the newest 10 of 14 kept"; logs
    // skipped below as unreadable are still counted here.
    add("version.txt",
        std::string("kestrun-dfu ") + KESTRUN_VERSION_TEXT + "\nmade " + platform::UtcTimestamp() +
            "\nlogs: the newest " + std::to_string(std::min(logs.size(), kBundleLogs)) + " of " +
            std::to_string(logs.size()) + " kept\n",
        NowSeconds());
    const std::string history = DownloadHistoryPath();
    Bytes bytes;
    // The history is optional: when it is missing or unreadable, the bundle goes without it. The
    // same bytes buffer is reused for every file.
    if (std::filesystem::exists(history) && ReadWholeFile(history, bytes))
        add("history.jsonl", std::string(bytes.begin(), bytes.end()), ModifiedSeconds(history));
    // The logs come newest first, so the first kBundleLogs indices are the newest ones; an
    // unreadable log is skipped without ending the bundle.
    for (std::size_t i = 0; i < logs.size() && i < kBundleLogs; ++i) {
        // The running log (this run's own) is read as far as it has been written.
        if (!ReadWholeFile(logs[i], bytes))
            continue;
        add("logs/" + std::filesystem::path(logs[i]).filename().string(), std::string(bytes.begin(), bytes.end()),
            ModifiedSeconds(logs[i]));
    }
    report.EndArray();

    // Unwritable only checked the path's shape, so a folder that refuses writing shows up only
    // here, after all the reading is done.
    if (!platform::ReplaceFileWhole(command.file, tar.Finish()))
        return Fail(report, "cannot write " + command.file, 3);
    report.Text("result", "ok");
    return true;
}

}  // namespace kdfu
