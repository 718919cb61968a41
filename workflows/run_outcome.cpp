#include "workflows/run_outcome.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "dfu/dfu_vocabulary.h"
#include "platform/win/sha256.h"
#include "platform/win/systime.h"
#include "platform/win/thread.h"
#include "platform/win/utf8_text.h"
#include "workflows/workflow_history.h"

namespace {

thread_local CRunOutcome* t_current = nullptr;

std::string AbsolutePath(const std::string& path)
{
    if (path.empty()) return path;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// The same printer after the run: by serial number and face, by serial number, by path; a printer
// that changed faces may show another serial (the SPC face has its own), so the one printer shown
// is taken when there is only one.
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

}  // namespace

std::string PlainRunText(const CString& text)
{
    std::string plain;
    for (char c : platform::ToUtf8(text.str(), platform::NonUtf8::Windows1252))
        if (c != '\r') plain += c;
    const auto first = plain.find_first_not_of(" \n\t");
    if (first == std::string::npos) return {};
    return plain.substr(first, plain.find_last_not_of(" \n\t") - first + 1);
}

// --- the registry ---------------------------------------------------------------------------

std::optional<WorkflowOutcome> CRunRegistry::LastOutcome() const
{
    std::lock_guard lock(m_lock);
    return m_last;
}

std::unique_ptr<CRunOutcome> CRunRegistry::Begin(const std::string& workflow, const std::string& file)
{
    return std::make_unique<CRunOutcome>(*this, workflow, file, m_chosen ? m_chosen() : Printers());
}

void CRunRegistry::Attach(CRunOutcome& run, DWORD thread)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_runs.begin(); it != m_runs.end();) it = it->second == &run ? m_runs.erase(it) : std::next(it);
    m_runs[thread] = &run;
}

void CRunRegistry::Detach(CRunOutcome& run)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_runs.begin(); it != m_runs.end();) it = it->second == &run ? m_runs.erase(it) : std::next(it);
}

CRunOutcome* CRunRegistry::RunOfLocked(DWORD thread) const
{
    if (const auto worker = m_workers.find(thread); worker != m_workers.end()) thread = worker->second;
    const auto it = m_runs.find(thread);
    return it == m_runs.end() ? nullptr : it->second;
}

// The run is looked up and spoken to under the registry's lock: a run lets go of the registry
// before it reports, so no worker speaks to a run that is gone.
void CRunRegistry::Said(const CString& text)
{
    std::lock_guard lock(m_lock);
    if (CRunOutcome* run = RunOfLocked(GetCurrentThreadId())) run->Said(text);
}

void CRunRegistry::Declined(const CString& question)
{
    std::lock_guard lock(m_lock);
    if (CRunOutcome* run = RunOfLocked(GetCurrentThreadId())) run->Declined(question);
}

void CRunRegistry::Refused(const CString& text)
{
    std::lock_guard lock(m_lock);
    if (CRunOutcome* run = RunOfLocked(GetCurrentThreadId())) run->Refused(text);
}

void CRunRegistry::ChoseFile(const std::string& path)
{
    std::lock_guard lock(m_lock);
    if (CRunOutcome* run = RunOfLocked(GetCurrentThreadId())) run->ChoseFile(path);
}

void CRunRegistry::NoFileChosen()
{
    std::lock_guard lock(m_lock);
    if (CRunOutcome* run = RunOfLocked(GetCurrentThreadId())) run->Cancelled();
}

void CRunRegistry::WorkerOf(DWORD starter, bool begins)
{
    std::lock_guard lock(m_lock);
    if (begins)
        m_workers[GetCurrentThreadId()] = starter;
    else
        m_workers.erase(GetCurrentThreadId());
}

void CRunRegistry::DownloadEnded(DownloadOutcome& outcome)
{
    std::lock_guard lock(m_lock);
    if (CRunOutcome* run = RunOfLocked(GetCurrentThreadId())) run->DownloadEnded(outcome);
}

void CRunRegistry::Report(WorkflowOutcome&& outcome)
{
    std::lock_guard order(m_reportLock);
    AppendWorkflowHistory(outcome);
    {
        std::lock_guard lock(m_lock);
        m_last = outcome;
    }
    if (m_sink) m_sink(outcome);
}

// --- one run --------------------------------------------------------------------------------

CRunOutcome::CRunOutcome(CRunRegistry& registry, std::string workflow, std::string file,
                         std::vector<PrinterSnapshot> known)
    : m_registry(registry), m_workflow(std::move(workflow)), m_known(std::move(known)),
      m_started(platform::UtcTimestamp()), m_file(AbsolutePath(file))
{
    if (!m_known.empty()) m_before = m_known.front();
    Adopt();
}

void CRunOutcome::Adopt()
{
    t_current = this;
    m_uncaught = std::uncaught_exceptions();
    m_registry.Attach(*this, GetCurrentThreadId());
}

void CRunOutcome::LetGo()
{
    if (t_current == this) t_current = nullptr;
    m_registry.Detach(*this);
}

CRunOutcome* CRunOutcome::Current() { return t_current; }

void CRunOutcome::Ok(const CString& message)
{
    std::lock_guard lock(m_lock);
    if (m_verdict != Verdict::None) return;
    m_verdict = Verdict::Ok;
    m_message = PlainRunText(message);
}

void CRunOutcome::Refused(const CString& message)
{
    std::lock_guard lock(m_lock);
    if (m_verdict != Verdict::None) return;
    m_verdict = Verdict::Refused;
    m_message = PlainRunText(message);
}

void CRunOutcome::Declined(const CString& question)
{
    std::lock_guard lock(m_lock);
    if (m_verdict != Verdict::None) return;
    m_verdict = Verdict::Declined;
    m_question = PlainRunText(question);
    m_said.clear();  // what the run says after the answer tells more than the question
}

void CRunOutcome::Failed(const CString& message)
{
    std::lock_guard lock(m_lock);
    if (m_verdict != Verdict::None) return;
    m_verdict = Verdict::Failed;
    m_message = PlainRunText(message);
}

void CRunOutcome::Cancelled()
{
    std::lock_guard lock(m_lock);
    if (m_verdict != Verdict::None) return;
    m_verdict = Verdict::Cancelled;
}

void CRunOutcome::Said(const CString& text)
{
    std::string plain = PlainRunText(text);
    if (plain.empty()) return;
    std::lock_guard lock(m_lock);
    m_said = std::move(plain);
}

void CRunOutcome::ChoseFile(const std::string& path)
{
    std::lock_guard lock(m_lock);
    m_file = AbsolutePath(path);
    m_sha256.clear();
    m_shaTaken = false;
}

std::string CRunOutcome::File()
{
    std::lock_guard lock(m_lock);
    return m_file;
}

std::string CRunOutcome::FileSha256()
{
    std::string file;
    {
        std::lock_guard lock(m_lock);
        if (m_shaTaken || m_file.empty()) {
            m_shaTaken = true;
            return m_sha256;
        }
        file = m_file;
    }
    // Outside the run's lock: the choice's bytes are the engine's, under the engine's lock, which
    // is held while the trace (and so this run) is told things.
    const auto bytes = m_registry.bytesOf ? m_registry.bytesOf(file) : nullptr;
    const std::string digest =
        bytes ? platform::Sha256Hex(bytes->data(), bytes->size()) : platform::Sha256HexOfFile(file).value_or("");
    std::lock_guard lock(m_lock);
    if (!m_shaTaken && m_file == file) {
        m_sha256 = digest;
        m_shaTaken = true;
    }
    return m_sha256;
}

void CRunOutcome::DownloadEnded(DownloadOutcome& outcome)
{
    // A block the printer took changed it; a download that ends on its own is over.
    if (outcome.blocks > 0 || outcome.ok) m_changed = true;
    // The history's line names the file the technician chose, whatever copy of it went.
    outcome.sha256 = FileSha256();
    std::lock_guard lock(m_lock);
    outcome.chosen = m_file;
    m_downloads.push_back(outcome);
    // Not a verdict: a workflow may go on past a download whose end it expects to fail (a switch
    // image the printer leaves for its other face); a run that stops here fails with these words.
    if (!outcome.ok) m_said = PlainRunText(outcome.text);
}

CRunOutcome::~CRunOutcome()
{
    if (t_current == this) t_current = nullptr;
    m_registry.Detach(*this);
    // Unwound by the worker's cancellation: nothing more is asked of the printers or the file.
    const bool cancelled = std::uncaught_exceptions() > m_uncaught;
    platform::CancellationShield shield;
    try {
        Report(cancelled);
    } catch (...) {
        // A destructor reports what it can; a listener's trouble is not the run's.
    }
}

void CRunOutcome::Report(bool cancelled)
{
    WorkflowOutcome o;
    o.workflow = m_workflow;
    o.before = m_before;
    o.started = m_started;
    if (!cancelled) FileSha256();
    const std::vector<PrinterSnapshot> present = cancelled ? std::vector<PrinterSnapshot>{} : m_registry.Printers();
    {
        std::lock_guard lock(m_lock);
        o.file = m_file;
        o.sha256 = m_sha256;
        o.question = m_question;
        o.message = m_message.empty() ? m_said : m_message;
        if (cancelled) {
            o.result = WorkflowResult::Cancelled;
        } else {
            switch (m_verdict) {
            case Verdict::Ok: o.result = WorkflowResult::Ok; break;
            case Verdict::Declined:
                o.result = WorkflowResult::Refused;
                if (o.message.empty()) o.message = m_question;
                break;
            case Verdict::Refused: o.result = m_changed ? WorkflowResult::Failed : WorkflowResult::Refused; break;
            case Verdict::Cancelled: o.result = m_changed ? WorkflowResult::Failed : WorkflowResult::Cancelled; break;
            case Verdict::None:
            case Verdict::Failed: o.result = WorkflowResult::Failed; break;
            }
        }
    }
    if (!cancelled) o.after = FindAfter(m_before, present);

    // A download to several printers: one outcome for each printer it reached, with its own end.
    if (m_perDevice && !cancelled && !m_downloads.empty()) {
        for (const DownloadOutcome& d : m_downloads) {
            WorkflowOutcome e = o;
            const auto known = std::find_if(m_known.begin(), m_known.end(),
                                            [&](const PrinterSnapshot& p) { return p.path == d.path.str(); });
            if (known != m_known.end()) {
                e.before = *known;
            } else {
                PrinterSnapshot p;
                p.vid = d.vid;
                p.pid = d.pid;
                p.serial = d.serial.str();
                p.path = d.path.str();
                e.before = p;
            }
            // A printer that left during the download is not there after it, even while its row
            // waits for the departure to be processed.
            e.after = d.result == DFU_RESULT_NOT_PRESENT ? std::nullopt : FindAfter(e.before, present);
            e.result = d.ok ? WorkflowResult::Ok : WorkflowResult::Failed;
            if (!d.ok) e.message = PlainRunText(d.text);
            e.question.clear();
            e.ended = platform::UtcTimestamp();
            m_registry.Report(std::move(e));
        }
        return;
    }
    o.ended = platform::UtcTimestamp();
    m_registry.Report(std::move(o));
}

void RunChanged()
{
    if (CRunOutcome* run = CRunOutcome::Current()) run->Changed();
}
void RunOk(const CString& message)
{
    if (CRunOutcome* run = CRunOutcome::Current()) run->Ok(message);
}
void RunRefused(const CString& message)
{
    if (CRunOutcome* run = CRunOutcome::Current()) run->Refused(message);
}
void RunFailed(const CString& message)
{
    if (CRunOutcome* run = CRunOutcome::Current()) run->Failed(message);
}
