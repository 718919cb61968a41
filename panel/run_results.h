#pragma once
// The session's record of its runs, for automation that keeps a machine-readable account: one
// JSON object per workflow or download run (per printer, for a download to several), kept in a
// file that is replaced whole after every run, so a reader never finds half of it and a session
// that ends in any way leaves the runs it finished.
//
// A run begins with its button on the window thread. It ends when the button's handler returns,
// unless the handler handed the work to a worker; then when that worker puts the busy lamp out.
// A worker cancelled at shutdown never does: its run is recorded as cancelled when the panel
// closes the record.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dfu/download_history.h"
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
    // Told "Run recorded: NAME RESULT" for each run recorded as it ends by itself (not at Close),
    // outside the record's lock, so a script can wait for the run's end. Set before the first run.
    std::function<void(const std::string&)> announce;
    bool Active() const;

    // Window thread. printers: what the run will act on, as they are now (for a download, each
    // device it may go to); file: the firmware file the run takes unless a file dialog chooses one.
    // oncePerName: a button that stops its own run (the update loop) begins none while it runs.
    // Returns the run's number for HandlerReturned (0: no run began).
    int BeginRun(const std::string& name, std::vector<PrinterSnapshot> printers, const std::string& file,
                 bool oncePerName);
    // Window thread, when the button's handler has returned. present: the printers shown now.
    void HandlerReturned(int run, bool workerStarted, const std::vector<PrinterSnapshot>& present);

    // The busy lamp, from the worker that lights it (on) or puts it out (off, on the window
    // thread's behalf; present as above).
    void LampOn(DWORD thread);
    void LampOff(DWORD thread, const std::vector<PrinterSnapshot>& present);

    // Any thread: what a running run says and does.
    void TraceLine(const std::string& line);
    void Box(const std::string& caption, const std::string& text, UINT type);
    void FileChosen(const std::string& path);
    void FileDialogCancelled();
    void DownloadEnded(const DownloadOutcome& outcome);

    // Window thread, before the engines stop: runs still going are cancelled; the file is written.
    void Close(const std::vector<PrinterSnapshot>& present);

    // The record as it is written (tests).
    std::string Json() const;

private:
    struct Run {
        int number = 0;
        std::string name;
        std::vector<PrinterSnapshot> printers;
        std::string file;
        bool fileFromDialog = false;
        bool dialogCancelled = false;
        bool workerStarted = false;
        std::optional<DWORD> thread;
        std::string started;
        std::string lastMessage;
        bool errorSeen = false;  // an error box, or a trace line telling of a failure or an abort
        std::vector<DownloadOutcome> downloads;
    };
    struct Entry {
        std::string name;
        std::optional<PrinterSnapshot> printer, after;
        std::string file;
        std::optional<std::string> sha256;
        std::string result, message, started, ended;
    };

    void EndLocked(Run& run, const std::vector<PrinterSnapshot>& present, bool cancelled);
    void Announce();
    bool WriteLocked() const;
    std::string JsonLocked() const;

    mutable std::mutex m_lock;
    std::string m_path;
    std::vector<Run> m_open;
    int m_nextRun = 1;
    std::vector<Entry> m_done;
    std::vector<std::string> m_announcements;
};


class CPanelEngines;
// Window thread: the printers the panel shows now (the SPC printer first, then the rows).
std::vector<PrinterSnapshot> ShownPrinters(CPanelEngines& engines);
// Window thread: the printers a run would act on now (see the operations' choice).
std::vector<PrinterSnapshot> RunPrinters(CPanelEngines& engines, bool download);
