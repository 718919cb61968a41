#pragma once
// What a run of a workflow came to, as the workflow itself decided it: every host (the window's
// run record, the update history, the command line) reads this instead of the trace.
#include <optional>
#include <string>

#include "platform/win/types.h"

enum class WorkflowResult { Ok, Failed, Refused, Cancelled };
// "ok", "failed", "refused", "cancelled".
const char* WorkflowResultName(WorkflowResult r);

// A printer as the engine knows it: its ids, its face and image as the mode decision reads them,
// and the string the image versions are read from (a DFU interface string, or the SPC
// configuration string).
struct PrinterSnapshot {
    std::string model;  // tarrow, pelling, ...; "unknown" for an id outside the product table
    WORD vid = 0, pid = 0;
    std::string serial;
    std::string path;   // the DFU interface path; empty for the SPC printer
    std::string face;   // dfu, dfu-runtime, spc
    std::string image;  // boot, bsp, app; empty when the engine cannot tell
    std::string versions;
};

struct WorkflowOutcome {
    std::string workflow;  // the run's name as the window's run record names it ("full-upgrade", ...)
    WorkflowResult result = WorkflowResult::Failed;
    std::string message;   // plain text (UTF-8), line breaks as "\n", no "\r"
    std::string question;  // the question whose answer stopped the run (a declined alert); else empty
    std::optional<PrinterSnapshot> before, after;
    std::string file;      // absolute path of the file the technician chose; empty when none
    std::string sha256;    // of the chosen file's bytes (lower-case hex); empty when none
    std::string started, ended;  // platform::UtcTimestamp()
};
