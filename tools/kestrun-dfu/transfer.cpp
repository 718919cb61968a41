/*
 * Implements the download, upload and history commands on the panel's engines. Download and Upload
 * first check the file, then Choose matches the command-line options against DevicePaths and each
 * device's ReadIdentity. The chosen records are selected in an EngineHost's view, and the engine
 * is started and waited on with WaitAll. Results come back through callbacks, onDeviceEnd for
 * downloads and uploadDialog for uploads, and become one report item per chosen device. Where the
 * engine sent nothing, the refusal text or NotSentReason, built from the panel's trace and
 * prompts, says why. History filters the JSON-lines update history and reports the matching lines
 * both as a table and as JSON.
 */
#include "tools/kestrun-dfu/transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "dfu/dfu_suffix.h"
#include "dfu/download_history.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/append_line.h"
#include "platform/win/session_log.h"
#include "tools/kestrun-dfu/commands.h"
#include "tools/kestrun-dfu/engine_host.h"
#include "tools/kestrun-dfu/exit_status.h"
#include "tools/kestrun-dfu/history_reader.h"
#include "dfu/device_records.h"

namespace kdfu {
namespace {



// "0x" followed by lowercase hex padded to at least the given digits: value 42 with 4 digits gives
// "0x002a".
std::string HexText(unsigned value, int digits)
{
    char s[16];
    std::snprintf(s, sizeof s, "0x%0*x", digits, value);
    return s;
}


}  // namespace

// Checks run from broad to narrow. A status that cannot be read at all also fails the exists test
// and is reported as "no such file".
std::string Unreadable(const std::string& file)
{
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(st))
        return "cannot read " + file + ": no such file";
    if (std::filesystem::is_directory(st))
        return "cannot read " + file + ": it is a folder, not a file";
    if (!std::filesystem::is_regular_file(st))
        return "cannot read " + file + ": not a regular file";
    // Opening a binary stream is the only access test; the stream is closed again at once.
    if (!std::ifstream(file, std::ios::binary))
        return "cannot read " + file + ": permission denied";
    return {};
}

namespace {

// Shared by Choose, for a run-time device that --all leaves out, and by NotSentReason, for one
// that was chosen without --all.
constexpr const char* kRunTimeMode = "run-time mode: detach it first (`kestrun-dfu detach`), or use `upgrade`";

std::string Label(const DeviceIdentity& id) { return id.serial.empty() ? id.path : id.serial; }

// A device --all left out, and why.
struct Skipped {
    DeviceIdentity id;
    std::string why;
};

// Writes nothing, not even an empty array, when no device was skipped.
void SkippedItems(Report& report, const std::vector<Skipped>& skipped)
{
    if (skipped.empty())
        return;
    report.BeginArray("skipped");
    for (const auto& s : skipped) {
        report.BeginItem();
        report.Text("path", s.id.path);
        // Serial and name may carry bytes that are not UTF-8; the report is told to take those as
        // Windows-1252.
        report.Text("serial", s.id.serial, platform::NonUtf8::Windows1252);
        report.Text("name", s.id.name, platform::NonUtf8::Windows1252);
        report.Text("skipped", s.why);
        report.EndItem();
    }
    report.EndArray();
}

// Declared ahead so that NoImage can call it before its definition further down.
std::optional<DfuTargetIds> SuffixIds(const std::string& file);

// Why the file holds nothing to send, or empty when it holds an image: an empty block would end
// the transfer at once and leave the printer in dfuERROR.
std::string NoImage(const std::string& file)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // When the size cannot be read, both tests are passed by and the empty result lets the later
    // steps report the problem.
    if (!ec && size == 0)
        return file + " is empty: nothing was sent";
    // A file no longer than a suffix whose tail reads as one holds only a suffix.
    if (!ec && size <= DFU_SUFFIX_LENGTH && SuffixIds(file))
        return file + " holds a DFU suffix and no image: nothing was sent";
    return {};
}

// The failure as the technician needs it: a device gone from the bus is said so, with the block
// it went during, instead of the request that failed.
std::string FailureText(const DownloadOutcome& o, const DeviceIdentity& id)
{
    // Only a block failure, meaning text starting "Failed to download block" or a not-present
    // result, is checked against the bus. Successes and other failures keep the engine's own text.
    const bool blockFailed = o.text.Find("Failed to download block") == 0 || o.result == DFU_RESULT_NOT_PRESENT;
    if (o.ok || !blockFailed)
        return o.text.str();
    platform::usb::WaitForUsbBus();  // a departure the bus is still carrying out counts
    const auto present = DevicePaths();
    // Paths compare lowercased. A missing path gives, for example, "device left the bus during
    // block 37", taken from o.blocks.
    if (std::none_of(present.begin(), present.end(), [&](const std::string& p) { return Lower(p) == Lower(id.path); }))
        return "device left the bus during block " + std::to_string(o.blocks);
    return o.text.str();
}

}  // namespace

// Negative vid or pid means not given. For serial "S" and a vid, s is " --serial S --vid 0x…", and
// substr(1) drops the leading space inside the parentheses.
std::string Describe(const Options& o)
{
    std::string s;
    if (!o.path.empty())
        s += " --path " + o.path;
    if (o.deviceGiven)
        s += " --device " + std::to_string(o.device);
    if (!o.serial.empty())
        s += " --serial " + o.serial;
    if (o.vid >= 0)
        s += " --vid " + HexText(static_cast<unsigned>(o.vid), 4);
    if (o.pid >= 0)
        s += " --pid " + HexText(static_cast<unsigned>(o.pid), 4);
    if (o.all)
        s += " --all";
    return s.empty() ? "" : " (" + s.substr(1) + ")";
}

namespace {

// The devices the command line chose: one, or with --all every DFU-mode match. False with the
// report saying why (no match: a failure; several without --all: a usage error).
bool Choose(const Options& o, std::vector<DeviceIdentity>& chosen, std::vector<Skipped>& skipped, Report& report)
{
    // --path and --device filter before ReadIdentity, so only matching devices are asked. --device
    // is an index into DevicePaths' order.
    const auto paths = DevicePaths();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!o.path.empty() && Lower(paths[i]) != Lower(o.path))
            continue;
        if (o.deviceGiven && static_cast<std::size_t>(o.device) != i)
            continue;
        DeviceIdentity id = ReadIdentity(paths[i]);
        if (!id.answered) {
            // Unnamed: --serial, --vid and --pid cannot tell whether it was meant.
            if (o.all)
                skipped.push_back({std::move(id), "the device did not answer"});
            continue;
        }
        // Serials compare exactly, with case, unlike paths.
        if (!o.serial.empty() && id.serial != o.serial)
            continue;
        if ((o.vid >= 0 && id.vid != static_cast<unsigned>(o.vid)) || (o.pid >= 0 && id.pid != static_cast<unsigned>(o.pid)))
            continue;
        // Without --all, a run-time device stays chosen; the download then reports it through
        // NotSentReason.
        if (o.all && !id.dfuMode) {
            skipped.push_back({std::move(id), kRunTimeMode});
            continue;
        }
        chosen.push_back(std::move(id));
    }
    // Skipped devices go to standard error even when others were chosen.
    for (const auto& s : skipped)
        std::fprintf(stderr, "kestrun-dfu: %s (%s): skipped: %s\n", Label(s.id).c_str(), s.id.path.c_str(), s.why.c_str());
    if (chosen.empty()) {
        SkippedItems(report, skipped);
        // With 3 devices present and none matching, the text reads "no DFU device matches (…) (3
        // present)". An empty bus gets its own text.
        return Fail(report, paths.empty() ? "no DFU device present" : "no DFU device matches" + Describe(o) + " (" +
                                                                          std::to_string(paths.size()) + " present)");
    }
    // Several matches without --all is a usage error, not a device failure.
    if (chosen.size() > 1 && !o.all)
        return Fail(report,
                    std::to_string(chosen.size()) + " devices match" + Describe(o) +
                        ": choose one with --device, --path, --serial or --vid/--pid, or take them all with --all",
                    kExitUsage);
    return true;
}

// vid, pid and bcd are written as 4-digit hex.
void IdentityFields(Report& report, const DeviceIdentity& id)
{
    report.Text("path", id.path);
    report.Text("serial", id.serial, platform::NonUtf8::Windows1252);
    report.Text("name", id.name, platform::NonUtf8::Windows1252);
    report.Hex("vid", id.vid, 4);
    report.Hex("pid", id.pid, 4);
    report.Hex("bcd", id.bcd, 4);
}

// Every device item carries the same fields; a device that was not sent to gets zeros and ok
// false. The result is written as 8 hex digits.
void ResultFields(Report& report, std::uint64_t bytes, unsigned blocks, double seconds, DWORD result, bool ok,
                  const std::string& text)
{
    report.Number("bytes", static_cast<std::int64_t>(bytes));
    report.Number("blocks", blocks);
    report.Decimal("seconds", seconds, 3);
    report.Hex("result", result, 8);
    report.Bool("ok", ok);
    report.Text("text", text);
}

// Why the engine sent nothing to a device it was given: what it traced of it, or what it said.
std::string NotSentReason(CliPanel& panel, const DEVICEINFO* record, const DeviceIdentity& id)
{
    // The reasons are tried in order: run-time mode, then a transfer size over kMaxTransferSize,
    // then a trace line naming the device together with "Ignored", then the newest non-empty
    // prompt, then a fallback.
    if (!id.dfuMode)
        return kRunTimeMode;
    if (record) {
        const DWORD transferSize = DfuDescOf(*record).DfuFunctionalDescriptor.wTransferSize;
        if (transferSize > kMaxTransferSize)
            return "the device's transfer size (" + std::to_string(transferSize) + ") is over " +
                   std::to_string(kMaxTransferSize) + ", the most the engine is made for: nothing was sent (--yes sends it anyway)";
    }
    if (record)
        for (const auto& line : panel.Trace())
            if (line.find(record->m_strName.str()) != std::string::npos && line.find("Ignored") != std::string::npos)
                return line;
    const auto prompts = panel.Prompts();
    // Walked from the end, so the newest prompt wins. The no-suffix prompt is turned into a hint
    // naming the option that overrides it.
    for (auto it = prompts.rbegin(); it != prompts.rend(); ++it) {
        if (it->find("No DFU Suffix Detected") != std::string::npos)
            return "the file has no DFU suffix: nothing was sent (--no-suffix-ok sends it anyway)";
        if (!it->empty())
            return *it;
    }
    return "nothing was sent";
}

// The vendor and product a file's DFU suffix names, when it has one.
std::optional<DfuTargetIds> SuffixIds(const std::string& file)
{
    // Reads the tail of the file as a DFU_SUFFIX. A file shorter than the suffix fails the seek
    // and has none.
    std::ifstream in(file, std::ios::binary);
    if (!in.seekg(-static_cast<std::streamoff>(DFU_SUFFIX_LENGTH), std::ios::end))
        return std::nullopt;
    DFU_SUFFIX suffix{};
    if (!in.read(reinterpret_cast<char*>(&suffix), sizeof suffix))
        return std::nullopt;
    // File order "UFD": the check the engine makes decides whether it is a suffix at all.
    if (suffix.ucDfuSignature[0] != 'U' || suffix.ucDfuSignature[1] != 'F' || suffix.ucDfuSignature[2] != 'D')
        return std::nullopt;
    return DfuTargetIds{suffix.idVendor, suffix.idProduct, suffix.bcdDevice};
}

// Why a file meant for other hardware is not sent to this device; empty when it may be. The
// panel's workflows re-suffix a file for the printer they write, so the engine does not look at
// the ids; a command line naming a file and a device has no such step, and a file built for
// another product is the one mistake a suffix can catch.
std::string IdsMismatch(const std::optional<DfuTargetIds>& ids, const DeviceIdentity& device)
{
    // 0xFFFF in a suffix field matches any device. A suffix of FFFF for the vendor and the
    // device's own pid passes whatever the device's vid is. No suffix, or --any-ids, always
    // passes.
    constexpr WORD kAny = 0xFFFF;
    if (!ids || ((ids->idVendor == kAny || ids->idVendor == device.vid) &&
                 (ids->idProduct == kAny || ids->idProduct == device.pid)))
        return {};
    char text[160];
    std::snprintf(text, sizeof text,
                  "the file's suffix names %04x:%04x, the device is %04x:%04x: nothing was sent (--any-ids sends it anyway)",
                  ids->idVendor, ids->idProduct, device.vid, device.pid);
    return text;
}

}  // namespace

// Trace lines are logged first, then each prompt together with the answer its question got.
void LogEngineRun(CliPanel& panel, bool yes)
{
    for (const auto& line : panel.Trace())
        platform::SessionLogLine("trace", line);
    for (const auto& text : panel.Prompts())
        platform::SessionLogLine("box", text + (yes ? " -> Yes, if a question (--yes)" : " -> No, if a question"));
}

// "out/" has an empty filename and names a folder. A bare "bundle.tar" is checked against "." as
// its folder.
std::string Unwritable(const std::string& file)
{
    std::error_code ec;
    const std::filesystem::path path(file);
    if (path.filename().empty())
        return "cannot write " + file + ": it names a folder, not a file";
    if (std::filesystem::is_directory(path, ec))
        return "cannot write " + file + ": it is a folder, not a file";
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // An error while testing the folder counts as no folder.
    if (!std::filesystem::is_directory(folder, ec))
        return "cannot write " + file + ": no folder " + folder.string();
    return {};
}

// The file is checked first, so a bad or image-less file is refused before any device is asked.
bool Download(const Command& command, const Options& options, Report& report)
{
    report.Text("file", command.file);
    if (const std::string why = Unreadable(command.file); !why.empty())
        return Fail(report, why, kExitFile);
    if (const std::string why = NoImage(command.file); !why.empty())
        return Fail(report, why, kExitFile);
    std::vector<DeviceIdentity> chosen;
    std::vector<Skipped> skipped;
    if (!Choose(options, chosen, skipped, report))
        return false;

    EngineHost host(options.yes, options.noSuffixOk, options.trace, platform::StandardErrorIsTerminal());
    std::set<std::string> selected;
    std::map<std::string, std::string> serials;
    std::vector<std::shared_ptr<DEVICEINFO>> records;
    std::vector<std::string> refused;
    std::optional<DfuTargetIds> ids;
    // With --any-ids, ids stays empty and IdsMismatch accepts every device.
    if (!options.anyIds)
        ids = SuffixIds(command.file);
    // refused and records get one entry per chosen device, an empty text or a null record where
    // none applies, so index i lines up with chosen[i] in the report loop. A refused device gets
    // no record and never reaches the engine.
    for (const auto& id : chosen) {
        refused.push_back(IdsMismatch(ids, id));
        auto record = refused.back().empty() ? host.Record(id.path) : nullptr;
        records.push_back(record);
        if (!record)
            continue;
        // selected, serials and, later, outcomes are all keyed by the record's path string.
        selected.insert(record->m_strPath.str());
        serials[record->m_strPath.str()] = id.serial;
        host.progress.Label(record->m_strPath.str(), Label(id));
    }
    std::mutex lock;
    std::map<std::string, DownloadOutcome> outcomes;
    CDfuDownloadEngine& engine = host.engine.Download();
    // The callback may come from worker threads, so outcomes is written under the lock. The
    // outcome takes the serial that ReadIdentity read for that path.
    engine.onDeviceEnd = [&](DownloadOutcome& o) {
        std::lock_guard<std::mutex> hold(lock);
        o.serial = serials[o.path.str()].c_str();
        outcomes[o.path.str()] = o;
    };
    // When every device was refused or did not answer, the engine is not started, and each item
    // reports why.
    if (!selected.empty()) {
        host.view.Select(selected);
        engine.StartDfuDownload(command.file.c_str());
        host.ctx.workers.WaitAll();
    }
    // Progress is ended and the run logged before the report is written, after every worker has
    // finished.
    host.progress.End();
    LogEngineRun(host.panel, options.yes);

    bool allOk = true;
    report.BeginArray("devices");
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const DeviceIdentity& id = chosen[i];
        report.BeginItem();
        IdentityFields(report, id);
        std::lock_guard<std::mutex> hold(lock);
        // A device with no record cannot have an outcome, so it goes straight to the not-sent
        // branch.
        const auto it = records[i] ? outcomes.find(records[i]->m_strPath.str()) : outcomes.end();
        if (it != outcomes.end()) {
            const DownloadOutcome& o = it->second;
            ResultFields(report, o.bytes, o.blocks, o.seconds, o.result, o.ok, FailureText(o, id));
            if (!o.ok)
                std::fprintf(stderr, "kestrun-dfu: %s (%s): download failed: %s\n", Label(id).c_str(), id.path.c_str(),
                             FailureText(o, id).c_str());
            allOk = allOk && o.ok;
        } else {
            // The refusal text comes first. Then, for a device with a record that sent nothing,
            // NotSentReason. A device with no record did not answer.
            const std::string why = !refused[i].empty() ? refused[i]
                                    : records[i]    ? NotSentReason(host.panel, records[i].get(), id)
                                                    : "the device did not answer";
            ResultFields(report, 0, 0, 0, 0, false, why);
            std::fprintf(stderr, "kestrun-dfu: %s (%s): %s\n", Label(id).c_str(), id.path.c_str(), why.c_str());
            allOk = false;
        }
        report.EndItem();
    }
    report.EndArray();
    // Skipped devices follow the devices array.
    SkippedItems(report, skipped);
    report.Text("result", allOk ? "ok" : "failed");
    // True only when every chosen device has an outcome and each of them is ok.
    return allOk;
}

namespace {

// The upload dialog without a window: the session's status, and its block count as progress.
class CliUploadView : public IUploadDialogView {
public:
    // Stands in for the upload dialog on standard error. Upload reads status and complete once the
    // session ends.
    CliUploadView(bool terminal, std::string label) : m_terminal(terminal), m_label(std::move(label)) {}
    ~CliUploadView() override
    {
        // Ends the redrawn progress line with a newline, so later output starts on a fresh line.
        if (m_drawn)
            std::fputs("\n", stderr);
    }
    void SetStatus(const CString& text) override { status = text.str(); }
    void EnableUpload(bool) override {}
    // The session enabling Save As is taken as the sign that the read finished.
    void EnableSaveAs(bool enable) override { complete = enable; }
    void SetProgressRange(int, int) override {}
    void SetProgress(int position) override
    {
        // Positions count blocks; the dialog's bar range is no measure of the image.
        if (position <= 0 || position == m_last)
            return;
        m_last = position;
        // A terminal redraws one line in place. Otherwise a line is printed every 256 blocks, at
        // 256, 512 and so on.
        if (m_terminal) {
            std::fprintf(stderr, "\r%s: %d blocks", m_label.c_str(), position);
            m_drawn = true;
        } else if (position % 256 == 0) {
            std::fprintf(stderr, "%s: %d blocks\n", m_label.c_str(), position);
        }
    }
    void SetCompareText(const CString&) override {}
    void SetReferencePath(const CString&) override {}
    void SetScroll(int, int) override {}
    int ScrollPos() override { return 0; }
    int ScrollLimit() override { return 0; }
    void ShowReference(const CString&) override {}
    void ShowDevice(const std::vector<HexRun>&) override {}

    std::string status;
    bool complete = false;

private:
    bool m_terminal;
    std::string m_label;
    int m_last = 0;
    bool m_drawn = false;
};

}  // namespace

// --all is refused up front, so a successful Choose leaves exactly one device and front() is
// always present.
bool Upload(const Command& command, const Options& options, Report& report)
{
    report.Text("file", command.file);
    if (options.all)
        return Fail(report, "upload reads one device: --all does not apply", kExitUsage);
    if (const std::string why = Unwritable(command.file); !why.empty())
        return Fail(report, why, kExitFile);
    std::vector<DeviceIdentity> chosen;
    std::vector<Skipped> skipped;  // stays empty: --all is refused above
    if (!Choose(options, chosen, skipped, report))
        return false;
    const DeviceIdentity& id = chosen.front();

    const bool terminal = platform::StandardErrorIsTerminal();
    EngineHost host(options.yes, options.noSuffixOk, options.trace, terminal);
    // A null record leaves the initial text, "the device did not answer".
    auto record = host.Record(id.path);
    report.BeginArray("devices");
    report.BeginItem();
    IdentityFields(report, id);
    const auto began = std::chrono::steady_clock::now();
    bool ok = false;
    // "nothing was read" is set once a record exists. If the upload callback never runs, it stays,
    // and NotSentReason then replaces it.
    std::string text = "the device did not answer";
    DWORD bytes = 0, blocks = 0, result = 0;
    if (record) {
        host.view.Select({record->m_strPath.str()});
        host.view.QuietProgress();
        host.panel.SetSaveFile(command.file);
        text = "nothing was read";
        // The engine calls this with the device. The session is driven in the dialog's order:
        // init, upload, wait for its worker, then save only if the read completed.
        host.uploadDialog = [&](CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> device) {
            CliUploadView view(terminal, Label(id));
            CDfuUploadSession session(ctx, device, view);
            session.OnInitDialog();
            session.OnUploadButton();
            session.WaitForWorker(INFINITE);
            bytes = session.Images().DeviceLength();
            result = device->m_dwResult;
            text = view.status;
            if (!view.complete)
                return;
            // The prompt count before saving shows whether the save raised a box.
            const std::size_t before = host.panel.Prompts().size();
            session.OnSaveAsButton();
            // The session says only when the file could not be written.
            if (host.panel.Prompts().size() != before) {
                text = "cannot write " + command.file;
                return;
            }
            ok = true;
            text = "ok";
        };
        host.engine.Upload().StartDfuUpload();
        host.ctx.workers.WaitAll();
        if (!ok && text == "nothing was read")
            text = NotSentReason(host.panel, record.get(), id);
        // For 2500 bytes with 1024-byte blocks: 2 full blocks plus 1 partial gives 3. The max with
        // 1 keeps a zero block size from dividing.
        const DWORD blockSize = std::max<DWORD>(TransferBlockSize(*record), 1);
        blocks = bytes / blockSize + (bytes % blockSize ? 1 : 0);
        LogEngineRun(host.panel, options.yes);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // On success, the report shows DFU_RESULT_OK whatever result the device record holds.
    ResultFields(report, bytes, blocks, seconds, ok ? DFU_RESULT_OK : result, ok, text);
    report.EndItem();
    report.EndArray();
    if (!ok)
        std::fprintf(stderr, "kestrun-dfu: %s (%s): upload failed: %s\n", Label(id).c_str(), id.path.c_str(), text.c_str());
    report.Text("result", ok ? "ok" : "failed");
    return ok;
}

// A missing history file yields no lines and an ok result with no entries.
bool History(const Command&, const Options& options, Report& report)
{
    const HistoryFilter filter{options.serial, options.since, options.until};
    const std::string path = DownloadHistoryPath();
    std::ifstream in(path);
    std::vector<HistoryEntry> entries;
    // The JSON is built from the stored lines themselves, so each entry appears exactly as the
    // file holds it.
    std::string json = "{\"command\":\"history\",\"result\":\"ok\",\"entries\":[", line;
    while (std::getline(in, line)) {
        HistoryEntry e;
        // A line torn by a full disk, or an empty separator, is no record.
        if (!ParseHistoryLine(line, e) || !HistoryMatches(e, filter))
            continue;
        // A comma goes before every kept line except the first.
        json += (entries.empty() ? "" : ",") + line;
        entries.push_back(std::move(e));
    }
    json += "]}";
    // Passes both forms: the table and the JSON text.
    report.Preformatted(HistoryTable(entries), json);
    return true;
}

// Device paths compare without case, as the system's own do.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace kdfu
