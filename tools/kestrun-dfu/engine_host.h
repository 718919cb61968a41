#pragma once
// The DFU engine as the tool runs it: the panel's download and upload engines over Halvex, with
// the tool's own panel (questions answered by the command line, errors and progress on standard
// error) and a device list without a window. The list is read once, when the host is made.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dfu/dfu_download.h"
#include "dfu/dfu_upload.h"
#include "dfuif/halvex.h"
#include "tools/kestrun-dfu/cli_window.h"
#include "workflows/upgrade_engine.h"

namespace kdfu {

// Questions and messages of the engine, answered and told as the command line says.
class CliPanel : public CWindowlessPanel {
public:
    CliPanel(bool yes, bool trace);
    ~CliPanel() override;
    void AddTraceLine(const CString& text) override;
    int Prompt(const char* text, const char* caption, UINT type) override;
    bool ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path, const char* caption) override;
    // The window's detach time-out field: the table fills it with the chosen device's
    // wDetachTimeOut, and the detaches of the workflows read it back (a detach without one lets
    // the printer come back in run mode).
    void ShowField(PanelField field, const CString& text) override;
    CString DetachTimeoutText() override;
    PanelOptions Options() override;

    // The window's "Erase User Settings" and "Download Dornell FW" boxes, as the command line ticks them.
    void TickBoxes(bool eraseUserSettings, bool dornell)
    {
        m_eraseUserSettings = eraseUserSettings;
        m_dornell = dornell;
    }
    // The file a save dialog would have chosen.
    void SetSaveFile(const std::string& path) { m_saveFile = path; }
    // Every message and question so far, and every trace line.
    std::vector<std::string> Prompts();
    std::vector<std::string> Trace();

private:
    bool m_yes, m_traceOut;
    std::atomic<bool> m_eraseUserSettings{false}, m_dornell{false};
    std::string m_saveFile;
    std::mutex m_lock;
    std::vector<std::string> m_prompts, m_traceLines;
    std::string m_detachTimeout;
};

// Per-device progress on standard error: one bar line on a terminal, plain lines otherwise.
class ProgressOut {
public:
    explicit ProgressOut(bool terminal) : m_terminal(terminal) {}
    ~ProgressOut() { End(); }
    void Label(const std::string& path, const std::string& label);
    void Range(const std::string& path, int upper);
    void Position(const std::string& path, int position);
    // The bar line is finished before anything else goes to standard error.
    void End();

private:
    struct Bar {
        std::string label;
        int upper = 0;
        int percent = -1;
    };
    void DrawLocked();
    std::mutex m_lock;
    bool m_terminal;
    bool m_drawn = false;
    std::map<std::string, Bar> m_bars;
    std::vector<std::string> m_order;
};

// The device list without a window: rows in memory, the selection the command line made.
class CliView : public IDeviceListView {
public:
    CliView(ProgressOut& progress, CliWindow& window) : m_progress(progress), m_window(window) {}
    void RunOnViewThread(const std::function<void()>& fn) override;
    bool IsViewThread() override { return m_window.IsWindowThread(); }
    int RowCount() override;
    void InsertRow(int index, const DeviceRowCells& cells, DEVICEINFO* record) override;
    void DeleteRow(int index) override;
    void DeleteAllRows() override;
    DEVICEINFO* RowRecord(int index) override;
    CString RowText(int index, int column) override;
    std::vector<int> SelectedRows() override;
    void DeselectRow(int) override {}
    void UpdateList() override {}
    int ComboAdd(const CString& text) override;
    void ComboDelete(int index) override;
    void ComboReset() override;
    int ComboCount() override;
    int ComboSelection() override;
    void ComboSelect(int index) override;
    void CreateProgress(DEVICEINFO&, int) override {}
    void DestroyProgress(DEVICEINFO&) override {}
    void SetProgressRange(DEVICEINFO& record, int lower, int upper) override;
    void SetProgressPos(DEVICEINFO& record, int position) override;
    void ForgetRecord(const DEVICEINFO*) override {}

    // The rows whose device path is in paths count as selected.
    void Select(const std::set<std::string>& paths);
    // The rows of the printer with this serial number count as selected, whichever face and
    // path it shows: a workflow's printer re-enumerates on the way, and stays the one chosen.
    void SelectSerial(const std::string& serial);
    // Whether the SPC printer's row (the one without a DFU record) is shown: its state is known.
    bool HasSpcRow();
    // The table's bars stay quiet (an upload counts blocks against a range of its own).
    void QuietProgress() { m_quiet = true; }

private:
    struct Row {
        DeviceRowCells cells;
        DEVICEINFO* record;
    };
    // The window thread, as one lock taken before the engine's lock; the rows have their own.
    std::recursive_mutex m_viewThread;
    std::recursive_mutex m_lock;
    std::vector<Row> m_rows;
    std::vector<std::string> m_combo;
    int m_sel = -1;
    std::set<std::string> m_selected;
    std::string m_serial;
    ProgressOut& m_progress;
    CliWindow& m_window;
    std::atomic<bool> m_quiet{false};
};

class CliTableHost : public IDeviceTableHost {
public:
    void ShowModelControl(ModelControl, bool) override {}
    void ApplyAdvancedMode(bool) override {}
    // A row answered: the workflows' waits look again, as they do when the window repaints.
    void InvalidatePanel() override
    {
        if (onChange)
            onChange();
    }
    std::function<void()> onChange;
};

class CliHooks : public IDfuPanelHooks {
public:
    explicit CliHooks(bool noSuffixOk) : m_noSuffixOk(noSuffixOk) {}
    void EnableDfuButtons() override {}
    bool IsLoopStopRequested() override { return false; }
    bool NoSuffixQuestion() override { return m_noSuffixOk; }
    void CountLoopResult(bool) override {}

private:
    bool m_noSuffixOk;
};

// Whether the host runs the workflows: then a window thread takes the device changes and the
// SPC object's timers, and the SPC side is started, as the panel starts it.
enum class HostKind { Transfers, Workflows };

// The whole engine, with the device list read.
struct EngineHost {
    EngineHost(bool yes, bool noSuffixOk, bool trace, bool terminal, HostKind kind = HostKind::Transfers);
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;
    // The table's record of a device path; null when the device did not answer its queries.
    std::shared_ptr<DEVICEINFO> Record(const std::string& path);

    // Waits until the SPC side has found its printer and read its state, or found none (the
    // window's "Device in ... mode" line); false when it did not settle within its time.
    bool WaitForSpcSettled();

    // Declared first: it goes last, after the engine has stopped calling it.
    CliWindow window;
    CHalvex halvex;
    CHalvexDriver<CHalvex> driver{halvex};
    CliPanel panel;
    ProgressOut progress;
    CliView view{progress, window};
    CliTableHost host;
    CliHooks hooks;
    // What the engine's Upload shows in place of the window's dialog: the upload command's own.
    CDfuUploadEngine::DialogRunner uploadDialog;
    CUpgradeEngine engine{driver,
                          panel,
                          view,
                          host,
                          hooks,
                          &EngineHost::HostFolder,
                          [this](CDfuEngineContext& c, std::shared_ptr<DEVICEINFO> d) {
                              if (uploadDialog)
                                  uploadDialog(c, std::move(d));
                          }};
    CDeviceTable& table = engine.Table();
    CDfuEngineContext& ctx = engine.Engine();

private:
    static CString HostFolder();
};

}  // namespace kdfu
