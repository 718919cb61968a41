#pragma once
// The update history: one JSON line per device download, appended when the download ends, in
// $XDG_STATE_HOME/KESTRUN/history.jsonl. Every download engine writes it, whoever started the
// download (panel, workflows, command line), so a fleet's record does not depend on the tool.
// The engine's runs add a line of their own as each ends (workflows/workflow_history.h); every
// line is one flat object, and "kind" tells them apart ("download", "workflow"; none on lines
// older than that, which are downloads).
#include <string>

#include "platform/win/cstring.h"
#include "platform/win/types.h"

// One device's download as it ended.
struct DownloadOutcome {
    CString file;       // the firmware file as given (a workflow's temporary copy, say)
    std::string chosen; // absolute path of the file the technician chose, when a run knows it
    std::string sha256; // of the chosen file, when a run knows it
    CString path;       // the device's interface path
    CString name;
    CString serial;     // the device record's serial number string (onDeviceEnd may replace it)
    WORD vid = 0, pid = 0, bcd = 0;
    CString versions;   // the device's interface string as the download began
    DWORD bytes = 0;    // image bytes sent, suffix excluded
    DWORD blocks = 0;   // data blocks the device took
    DWORD blockSize = 0;
    double seconds = 0;
    DWORD result = 0;   // DFU_RESULT_OK, or the failure's result code
    bool ok = false;
    CString text;       // "ok", or the failure as traced
};

// The history file; its folder is made on demand.
std::string DownloadHistoryPath();
// The record as one line of JSON (no newline), with the UTC time of the call: "file" is the chosen
// file's absolute path, "sent" the file that went when it was another (a temporary copy).
std::string DownloadHistoryLine(const DownloadOutcome& outcome);
// Appends the record's line; false when it could not be written (the download is not affected).
bool AppendDownloadHistory(const DownloadOutcome& outcome);
// Any line, appended whole; false when it could not be written.
bool AppendHistoryLine(const std::string& line);
// The model name of a product id (tarrow, pelling, ...; "unknown" outside the product table).
std::string PrinterModelName(WORD pid, WORD bcd);
// An absolute, normalised path of a file name (as given when it cannot be made one).
std::string AbsoluteFilePath(const std::string& path);
