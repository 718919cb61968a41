#pragma once
// One run of a workflow, held by whoever does its work: the button's handler first, then the
// worker it hands the run to. A run fails unless it says otherwise, with the last thing it said
// as the message; its change points mark it: Changed() once anything reached the printer (a
// detach, a switch, a block), Ok() at its success line, Refused() when it turned the request
// away. A refusal after the printer changed is a failure (the printer is not as it was); a
// declined question is a refusal whatever it left behind (the question says why, `after` what).
// A run unwound by its worker's cancellation (shutdown) is cancelled. It reports exactly once,
// when its holder lets it go.
//
// The run is its holder thread's current run, so the code the workflows share (the mode
// changes, the refusals) marks it without being handed it; the download workers it starts speak
// for it through the registry.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dfu/download_history.h"
#include "platform/win/cstring.h"
#include "workflows/workflow_outcome.h"

class CRunOutcome;

// The engine's runs: which thread speaks for which run, the printers, and where outcomes go.
class CRunRegistry {
public:
    explicit CRunRegistry(std::function<std::vector<PrinterSnapshot>()> printers) : m_printers(std::move(printers)) {}

    std::vector<PrinterSnapshot> Printers() { return m_printers ? m_printers() : std::vector<PrinterSnapshot>{}; }
    void OnOutcome(std::function<void(const WorkflowOutcome&)> sink) { m_sink = std::move(sink); }
    std::optional<WorkflowOutcome> LastOutcome() const;

    // A new run, the calling thread's from here on. before: the printer it acts on (the first
    // one the engine knows when not given).
    std::unique_ptr<CRunOutcome> Begin(const std::string& workflow, const std::string& file);

    // What the calling thread says, for the run it works for (its own, or the one whose download
    // it carries out); nothing outside of a run.
    void Said(const CString& text);
    void Declined(const CString& question);
    void Refused(const CString& text);
    void ChoseFile(const std::string& path);
    void NoFileChosen();
    // A download's device worker, from its first step to its last, works for the starter's run.
    void WorkerOf(DWORD starter, bool begins);
    // On the device's worker: the device's download ended (its blocks changed the printer).
    void DownloadEnded(DownloadOutcome& outcome);

private:
    friend class CRunOutcome;
    void Attach(CRunOutcome& run, DWORD thread);
    void Detach(CRunOutcome& run);
    void Report(WorkflowOutcome&& outcome);
    CRunOutcome* RunOfLocked(DWORD thread) const;

    std::function<std::vector<PrinterSnapshot>()> m_printers;
    std::function<void(const WorkflowOutcome&)> m_sink;
    mutable std::mutex m_lock;
    std::map<DWORD, CRunOutcome*> m_runs;     // by the thread holding the run
    std::map<DWORD, DWORD> m_workers;         // a download worker's thread: its starter's
    std::optional<WorkflowOutcome> m_last;
    std::mutex m_reportLock;                  // one report at a time, in the order they end
};

class CRunOutcome {
public:
    // known: the printers as the run begins; the first is the one it acts on.
    CRunOutcome(CRunRegistry& registry, std::string workflow, std::string file, std::vector<PrinterSnapshot> known);
    ~CRunOutcome();
    CRunOutcome(const CRunOutcome&) = delete;
    CRunOutcome& operator=(const CRunOutcome&) = delete;

    // The worker that takes the run over makes it its current run; the thread that hands it
    // over lets go of it first.
    void Adopt();
    void LetGo();
    // The calling thread's run; null outside of one.
    static CRunOutcome* Current();

    void Changed() { m_changed = true; }
    bool HasChanged() const { return m_changed; }
    void Ok(const CString& message);
    void Refused(const CString& message);
    void Declined(const CString& question);
    void Failed(const CString& message);
    // The technician called the run off (a file dialog closed): cancelled, unless the printer changed.
    void Cancelled();
    // A line or box of the run: the message of a failure nobody named.
    void Said(const CString& text);
    // The file the run sends (a dialog's choice); kept as an absolute path.
    void ChoseFile(const std::string& path);
    // A download to several printers reports one outcome per printer it reached.
    void PerDevice() { m_perDevice = true; }
    void DownloadEnded(DownloadOutcome& outcome);
    std::string File();
    std::string FileSha256();
    const std::string& Workflow() const { return m_workflow; }
    const std::optional<PrinterSnapshot>& Before() const { return m_before; }

private:
    enum class Verdict { None, Ok, Refused, Declined, Failed, Cancelled };
    void Report(bool cancelled);

    CRunRegistry& m_registry;
    std::string m_workflow;
    std::vector<PrinterSnapshot> m_known;
    std::optional<PrinterSnapshot> m_before;
    std::string m_started;
    std::atomic<bool> m_changed{false};
    bool m_perDevice = false;
    int m_uncaught = 0;
    std::mutex m_lock;  // the verdict, the texts and the file: the download workers speak too
    std::string m_file, m_sha256;
    bool m_shaTaken = false;
    Verdict m_verdict = Verdict::None;
    std::string m_message, m_question, m_said;
    std::vector<DownloadOutcome> m_downloads;
};

// The calling thread's run, if any (no-ops outside of one).
void RunChanged();
void RunOk(const CString& message);
void RunRefused(const CString& message);
void RunFailed(const CString& message);

// The run's text as plain UTF-8: the design's Windows-1252, its "\r\n" as "\n", no edge blanks.
std::string PlainRunText(const CString& text);
