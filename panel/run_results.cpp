#include "panel/run_results.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "dfu/device_records.h"
#include "dfu/device_side.h"
#include "dfu/dfu_vocabulary.h"
#include "dfu/json_text.h"
#include "panel/panel_engines.h"
#include "contracts/printer_products.h"
#include "platform/win/message_box.h"
#include "platform/win/sha256.h"
#include "platform/win/systime.h"
#include "platform/win/whole_file.h"

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The panel's own words for a run that went wrong: its refusals say "Abort"/"Ignored", its
// failures "fail"/"error"; a plain success says none of them.
bool TellsOfTrouble(const std::string& line)
{
    const std::string l = Lower(line);
    for (const char* word : {"fail", "abort", "ignored", "error", "mismatch", "timed out", "time out", "timeout"})
        if (l.find(word) != std::string::npos) return true;
    return false;
}

std::string Hex4(WORD v)
{
    char s[12];
    std::snprintf(s, sizeof s, "0x%04x", v);
    return s;
}

std::string PrinterJson(const std::optional<PrinterSnapshot>& p)
{
    if (!p) return "null";
    return "{\"model\":" + JsonString(p->model) + ",\"vid\":" + JsonString(Hex4(p->vid)) + ",\"pid\":" +
           JsonString(Hex4(p->pid)) + ",\"serial\":" + JsonString(p->serial) + ",\"path\":" + JsonString(p->path) + "}";
}

std::string StateJson(const std::optional<PrinterSnapshot>& p)
{
    if (!p) return "null";
    return "{\"face\":" + JsonString(p->face) + ",\"image\":" + JsonString(p->image) + ",\"versions\":" +
           JsonString(p->versions) + "}";
}

// The same printer after the run: by serial number, else by path; a printer that changed faces
// may show another serial (the SPC face has its own), so the one printer shown is taken when
// there is only one.
std::optional<PrinterSnapshot> FindAfter(const std::optional<PrinterSnapshot>& before,
                                         const std::vector<PrinterSnapshot>& present)
{
    if (before) {
        for (const auto& p : present)
            if (!before->serial.empty() && p.serial == before->serial && p.face == before->face) return p;
        for (const auto& p : present)
            if (!before->serial.empty() && p.serial == before->serial) return p;
        for (const auto& p : present)
            if (!before->path.empty() && p.path == before->path) return p;
    }
    if (present.size() == 1) return present.front();
    return std::nullopt;
}

bool SameState(const std::optional<PrinterSnapshot>& a, const std::optional<PrinterSnapshot>& b)
{
    return a && b && a->face == b->face && a->image == b->image && a->versions == b->versions;
}

}  // namespace

bool CRunResults::SetFile(const std::string& path)
{
    std::lock_guard lock(m_lock);
    m_path = path;
    return WriteLocked();
}

bool CRunResults::Active() const
{
    std::lock_guard lock(m_lock);
    return !m_path.empty();
}

int CRunResults::BeginRun(const std::string& name, std::vector<PrinterSnapshot> printers, const std::string& file,
                          bool oncePerName)
{
    std::lock_guard lock(m_lock);
    if (m_path.empty()) return 0;
    if (oncePerName && std::any_of(m_open.begin(), m_open.end(), [&](const Run& r) { return r.name == name; })) return 0;
    Run run;
    run.number = m_nextRun++;
    run.name = name;
    run.printers = std::move(printers);
    run.file = file;
    run.started = platform::UtcTimestamp();
    m_open.push_back(std::move(run));
    return m_open.back().number;
}

void CRunResults::HandlerReturned(int number, bool workerStarted, const std::vector<PrinterSnapshot>& present)
{
    {
        std::lock_guard lock(m_lock);
        const auto it = std::find_if(m_open.begin(), m_open.end(), [&](const Run& r) { return r.number == number; });
        if (it == m_open.end()) return;  // no run, or its worker has ended it already
        it->workerStarted = workerStarted;
        if (workerStarted) return;
        EndLocked(*it, present, false);
        m_open.erase(it);
        WriteLocked();
    }
    Announce();
}

void CRunResults::Announce()
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(m_lock);
        lines.swap(m_announcements);
    }
    if (announce)
        for (const std::string& line : lines) announce(line);
}

// A worker lights the lamp first thing, possibly before its button's handler has returned: it
// belongs to the oldest run that has no worker yet.
void CRunResults::LampOn(DWORD thread)
{
    std::lock_guard lock(m_lock);
    for (Run& run : m_open)
        if (!run.thread) {
            run.thread = thread;
            return;
        }
}

void CRunResults::LampOff(DWORD thread, const std::vector<PrinterSnapshot>& present)
{
    {
        std::lock_guard lock(m_lock);
        const auto it = std::find_if(m_open.begin(), m_open.end(), [&](const Run& r) { return r.thread == thread; });
        if (it == m_open.end()) return;
        EndLocked(*it, present, false);
        m_open.erase(it);
        WriteLocked();
    }
    Announce();
}

void CRunResults::TraceLine(const std::string& line)
{
    std::lock_guard lock(m_lock);
    for (Run& run : m_open) {
        run.lastMessage = line;
        run.errorSeen = run.errorSeen || TellsOfTrouble(line);
    }
}

void CRunResults::Box(const std::string& caption, const std::string& text, UINT type)
{
    std::lock_guard lock(m_lock);
    // A question is not a verdict; an error box or a box telling of trouble is.
    const bool error = (type & MB_ICONMASK) == MB_ICONSTOP || Lower(caption).find("error") != std::string::npos ||
                       TellsOfTrouble(text);
    const bool question = (type & MB_TYPEMASK) == MB_YESNO || (type & MB_TYPEMASK) == MB_YESNOCANCEL ||
                          (type & MB_TYPEMASK) == MB_OKCANCEL;
    for (Run& run : m_open) {
        run.lastMessage = caption.empty() ? text : caption + ": " + text;
        run.errorSeen = run.errorSeen || (error && !question);
    }
}

void CRunResults::FileChosen(const std::string& path)
{
    std::lock_guard lock(m_lock);
    for (Run& run : m_open) {
        run.file = path;
        run.fileFromDialog = true;
    }
}

void CRunResults::FileDialogCancelled()
{
    std::lock_guard lock(m_lock);
    for (Run& run : m_open) run.dialogCancelled = true;
}

void CRunResults::DownloadEnded(const DownloadOutcome& outcome)
{
    std::lock_guard lock(m_lock);
    for (Run& run : m_open) run.downloads.push_back(outcome);
}

void CRunResults::Close(const std::vector<PrinterSnapshot>& present)
{
    std::lock_guard lock(m_lock);
    for (Run& run : m_open) EndLocked(run, present, true);
    m_open.clear();
    m_announcements.clear();  // the trace is going
    if (!m_path.empty()) WriteLocked();
}

void CRunResults::EndLocked(Run& run, const std::vector<PrinterSnapshot>& present, bool cancelled)
{
    Entry base;
    base.name = run.name;
    base.file = run.file;
    if (!run.file.empty()) base.sha256 = platform::Sha256HexOfFile(run.file);
    base.started = run.started;
    base.ended = platform::UtcTimestamp();
    base.message = run.lastMessage;

    // A download run records each device it reached, with that device's own outcome.
    if (run.name == "download" && !run.downloads.empty() && !cancelled) {
        for (const DownloadOutcome& o : run.downloads) {
            Entry e = base;
            const auto known = std::find_if(run.printers.begin(), run.printers.end(),
                                            [&](const PrinterSnapshot& p) { return p.path == o.path.str(); });
            if (known != run.printers.end()) {
                e.printer = *known;
            } else {
                PrinterSnapshot p;
                p.vid = o.vid;
                p.pid = o.pid;
                p.serial = o.serial.str();
                p.path = o.path.str();
                e.printer = p;
            }
            // A printer that left during the download is not there after it, even while its row
            // waits for the departure to be processed.
            if (o.result != DFU_RESULT_NOT_PRESENT) e.after = FindAfter(e.printer, present);
            e.result = o.ok ? "ok" : "failed";
            if (!o.ok) e.message = o.text.str();
            m_announcements.push_back("Run recorded: " + e.name + " " + e.result);
            m_done.push_back(std::move(e));
        }
        return;
    }

    Entry e = base;
    if (!run.printers.empty()) e.printer = run.printers.front();
    e.after = FindAfter(e.printer, present);
    const bool downloadFailed =
        std::any_of(run.downloads.begin(), run.downloads.end(), [](const DownloadOutcome& o) { return !o.ok; });
    if (cancelled || (run.dialogCancelled && run.downloads.empty() && !run.errorSeen))
        e.result = "cancelled";
    else if (downloadFailed)
        e.result = "failed";
    else if (run.errorSeen)
        // Turned away before anything reached the printer, or stopped after something did.
        e.result = run.downloads.empty() && (!e.after || SameState(e.printer, e.after)) ? "refused" : "failed";
    else
        e.result = "ok";
    if (downloadFailed && e.message.empty())
        for (const DownloadOutcome& o : run.downloads)
            if (!o.ok) e.message = o.text.str();
    m_announcements.push_back("Run recorded: " + e.name + " " + e.result);
    m_done.push_back(std::move(e));
}

std::string CRunResults::Json() const
{
    std::lock_guard lock(m_lock);
    return JsonLocked();
}

std::string CRunResults::JsonLocked() const
{
    std::string out = "[";
    for (std::size_t i = 0; i < m_done.size(); ++i) {
        const Entry& e = m_done[i];
        out += i ? ",\n " : "\n ";
        out += "{\"run\":" + JsonString(e.name) + ",\"printer\":" + PrinterJson(e.printer) + ",\"before\":" +
               StateJson(e.printer) + ",\"after\":" + StateJson(e.after) + ",\"file\":" +
               (e.file.empty() ? std::string("null") : JsonString(e.file)) + ",\"sha256\":" +
               (e.sha256 ? JsonString(*e.sha256) : std::string("null")) + ",\"result\":" + JsonString(e.result) +
               ",\"message\":" + JsonString(e.message) + ",\"start\":" + JsonString(e.started) + ",\"end\":" +
               JsonString(e.ended) + "}";
    }
    out += m_done.empty() ? "]\n" : "\n]\n";
    return out;
}

bool CRunResults::WriteLocked() const { return platform::ReplaceFileWhole(m_path, JsonLocked()); }

namespace {

std::string ModelName(WORD pid, WORD bcd)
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

PrinterSnapshot DfuSnapshot(const DEVICEINFO& d)
{
    const auto dd = DeviceDescOf(d);
    PrinterSnapshot p;
    p.model = ModelName(dd.idProduct, dd.bcdDevice);
    p.vid = dd.idVendor;
    p.pid = dd.idProduct;
    p.serial = d.m_strSerial.str();
    p.path = d.m_strPath.str();
    p.versions = d.m_strInterface.str();
    if (IsApplicationSideDevice(d)) {
        p.face = "dfu-runtime";
        p.image = "app";
    } else {
        p.face = "dfu";
        // As the mode decision reads it: a Tarrow's boot loader shows a capital B, the others "BOOT".
        const bool boot = p.model == "tarrow" ? p.versions.find('B') != std::string::npos
                                              : p.versions.find("BOOT") != std::string::npos;
        p.image = boot ? "boot" : "bsp";
    }
    return p;
}

std::optional<PrinterSnapshot> SpcSnapshot(CPanelEngines& engines)
{
    CSpcDevice& spc = engines.Spc();
    if (!spc.IsPresent()) return std::nullopt;
    const SpcDescriptorCache& cache = spc.Cache();
    PrinterSnapshot p;
    p.model = ModelName(cache.device.idProduct, cache.device.bcdDevice);
    p.vid = cache.device.idVendor;
    p.pid = cache.device.idProduct;
    p.serial = cache.serialNumber;
    p.face = "spc";
    p.versions = cache.configurationString;
    if (spc.IsNormalRuntime())
        p.image = "app";
    else if (spc.IsUpgradeIdle())
        p.image = p.versions.find("2009-12-18") != std::string::npos ? "boot" : "bsp";
    return p;
}

}  // namespace

std::vector<PrinterSnapshot> ShownPrinters(CPanelEngines& engines)
{
    std::vector<PrinterSnapshot> shown;
    if (auto spc = SpcSnapshot(engines)) shown.push_back(*spc);
    CDeviceListViewCtl& view = engines.View();
    for (int row = 0, rows = view.RowCount(); row < rows; ++row)
        if (const DEVICEINFO* d = view.RowRecord(row)) shown.push_back(DfuSnapshot(*d));
    return shown;
}

std::vector<PrinterSnapshot> RunPrinters(CPanelEngines& engines, bool download)
{
    // As the operations will choose: the workflows take the SPC printer first; the DFU side takes
    // the selected rows, or every row when none is selected.
    if (!download)
        if (auto spc = SpcSnapshot(engines)) return {*spc};
    CDeviceListViewCtl& view = engines.View();
    std::vector<PrinterSnapshot> chosen;
    for (int row : view.SelectedRows())
        if (const DEVICEINFO* d = view.RowRecord(row)) chosen.push_back(DfuSnapshot(*d));
    if (chosen.empty())
        for (int row = 0, rows = view.RowCount(); row < rows; ++row)
            if (const DEVICEINFO* d = view.RowRecord(row)) chosen.push_back(DfuSnapshot(*d));
    return chosen;
}
