#pragma once
// The session's record of its runs, for automation that keeps a machine-readable account: one
// JSON object per workflow or download run (per printer, for a download to several), kept in a
// file that is replaced whole after every run, so a reader never finds half of it and a session
// that ends in any way leaves the runs it finished.
//
// Each entry is a run's outcome as its workflow decided it (see workflows/run_outcome.h): the
// record never reads the trace.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/message.h"
#include "platform/win/types.h"
#include "workflows/workflow_outcome.h"

// Sent to the panel window (lParam: const char* path): keep the record in this file. Answers 1
// once the file (an empty array at first) is written, 0 when it cannot be.
constexpr UINT WM_RESULT_FILE = WM_APP + 0x103;


class CRunResults {
public:
    // Window thread: where the record goes; false when it cannot be written.
    bool SetFile(const std::string& path);
    // Told "Run recorded: NAME RESULT" for each run recorded before Close, outside the record's
    // lock, so a script can wait for the run's end. Set before the first run.
    std::function<void(const std::string&)> announce;
    bool Active() const;

    // Any thread: a run's outcome, as its workflow decided it (the engine's outcome sink).
    void Record(const WorkflowOutcome& outcome);

    // Window thread, before the engines stop: the file is written; runs cancelled by the stop
    // still go into it, unannounced (the trace is going).
    void Close();

    // The record as it is written (tests).
    std::string Json() const;

private:
    bool WriteLocked() const;
    std::string JsonLocked() const;

    mutable std::mutex m_lock;
    std::string m_path;
    bool m_closed = false;
    std::vector<WorkflowOutcome> m_done;
};
