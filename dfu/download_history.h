#pragma once
// The update history: one JSON line per device download, appended when the download ends, in
// $XDG_STATE_HOME/KESTRUN/history.jsonl. Every download engine writes it, whoever started the
// download (panel, workflows, command line), so a fleet's record does not depend on the tool.
#include <string>

#include "platform/win/cstring.h"
#include "platform/win/types.h"

// One device's download as it ended.
struct DownloadOutcome {
    CString file;       // the firmware file as given
    CString path;       // the device's interface path
    CString name;
    CString serial;     // the device record's serial number string (onDeviceEnd may replace it)
    WORD vid = 0, pid = 0, bcd = 0;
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
// The record as one line of JSON (no newline), with the UTC time of the call.
std::string DownloadHistoryLine(const DownloadOutcome& outcome);
// Appends the record's line; false when it could not be written (the download is not affected).
bool AppendDownloadHistory(const DownloadOutcome& outcome);
