#include "tools/kestrun-dfu/engine_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "platform/win/utf8_text.h"
#include "workflows/host_files.h"

namespace kdfu {

// ---------------- panel ----------------

CliPanel::CliPanel(bool yes, bool trace) : m_yes(yes), m_traceOut(trace) {}

CliPanel::~CliPanel() = default;

void CliPanel::AddTraceLine(const CString& text)
{
    // The line is kept under the lock even when trace output is off, so Trace() always returns the
    // full list.
    std::lock_guard<std::mutex> lock(m_lock);
    m_traceLines.push_back(text.str());
    if (!m_traceOut)
        return;
    // The window's lines carry "\r\n" for its own line breaks; standard error gets plain lines.
    std::string line;
    for (char c : text.str())
        if (c != '\r')
            line += c;
    // Leading and trailing breaks are trimmed, so "\r\nDone\r\n" prints as "Done"; a line of
    // breaks only leaves npos and prints nothing.
    const auto first = line.find_first_not_of('\n'), last = line.find_last_not_of('\n');
    if (first != std::string::npos)
        std::fprintf(stderr, "%s\n",
                     platform::ToUtf8(line.substr(first, last - first + 1), platform::NonUtf8::Windows1252).c_str());
}

int CliPanel::Prompt(const char* text, const char* caption, UINT type)
{
    // The low four bits of the type are its button set; only the yes/no, yes/no/cancel and
    // OK/cancel sets count as questions, and any other set is a message answered IDOK.
    const bool question = (type & 0xF) == MB_YESNO || (type & 0xF) == MB_YESNOCANCEL || (type & 0xF) == MB_OKCANCEL;
    std::lock_guard<std::mutex> lock(m_lock);
    m_prompts.push_back(text ? text : "");
    if (m_traceOut)
        std::fprintf(stderr, "%s: %s%s\n", caption ? caption : "KESTRUN", text ? text : "",
                     question ? (m_yes ? " (answered yes)" : " (answered no)") : "");
    if (!question)
        return IDOK;
    // OK/cancel answers IDOK or IDCANCEL; the yes/no sets get IDYES or IDNO and never IDCANCEL.
    if ((type & 0xF) == MB_OKCANCEL)
        return m_yes ? IDOK : IDCANCEL;
    return m_yes ? IDYES : IDNO;
}

bool CliPanel::ChooseFile(bool open, const char*, const char*, CString& path, const char*)
{
    // An open dialog always returns false, and so does a save dialog until SetSaveFile gave it a
    // path.
    if (open || m_saveFile.empty())
        return false;
    path = m_saveFile.c_str();
    return true;
}

void CliPanel::ShowField(PanelField field, const CString& text)
{
    // Only the detach time-out is kept; every other field is dropped.
    if (field != PanelField::DetachTimeout)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_detachTimeout = text.str();
}

CString CliPanel::DetachTimeoutText()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_detachTimeout.c_str();
}

PanelOptions CliPanel::Options()
{
    PanelOptions o;
    // The two boxes are atomics read without the lock, since TickBoxes writes them without it.
    o.eraseUserSettings = m_eraseUserSettings;
    o.dornellFirmware = m_dornell;
    return o;
}

std::vector<std::string> CliPanel::Prompts()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_prompts;
}

std::vector<std::string> CliPanel::Trace()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_traceLines;
}

// ---------------- progress ----------------

void ProgressOut::Label(const std::string& path, const std::string& label)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The first Label or Range of a path fixes its place in m_order, so the bars keep the order in
    // which devices first showed up.
    if (!m_bars.count(path))
        m_order.push_back(path);
    m_bars[path].label = label;
}

void ProgressOut::Range(const std::string& path, int upper)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bars.count(path)) {
        m_order.push_back(path);
        // A Range before any Label labels the bar with its path.
        m_bars[path].label = path;
    }
    m_bars[path].upper = upper;
}

void ProgressOut::Position(const std::string& path, int position)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_bars.find(path);
    // Positions are dropped until a positive range is known, which also keeps the division below
    // from dividing by zero.
    if (it == m_bars.end() || it->second.upper <= 0)
        return;
    Bar& bar = it->second;
    // The engine's positions are block indexes: the last block is upper - 1.
    const int percent = std::clamp(static_cast<int>((position + 1) * 100LL / bar.upper), 0, 100);
    if (percent == bar.percent)
        return;
    const int before = bar.percent;
    bar.percent = percent;
    if (m_terminal) {
        DrawLocked();
    } else if (percent / 10 != before / 10 || before < 0) {
        std::fprintf(stderr, "%s: %d%%\n", bar.label.c_str(), percent);
    }
}

void ProgressOut::DrawLocked()
{
    // The leading "\r" puts the cursor back, so each draw overwrites the previous line.
    std::string line = "\r";
    for (const auto& path : m_order) {
        const Bar& bar = m_bars[path];
        // Bars that have had no position yet are left out.
        if (bar.percent < 0)
            continue;
        // Beyond two devices the bars would wrap the line, and a wrapped line cannot be redrawn.
        if (m_order.size() > 2) {
            line += bar.label + " " + std::to_string(bar.percent) + "%  ";
            continue;
        }
        // Twenty cells of 5% each: 47% fills 9 cells with '#' and leaves 11 blank.
        const int filled = bar.percent / 5;
        line += bar.label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(20 - filled), ' ') + "] " + std::to_string(bar.percent) + "%  ";
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressOut::End()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The newline goes out only after a drawn bar line, and resetting m_drawn makes a second End,
    // such as the destructor's, print nothing.
    if (m_drawn)
        std::fputs("\n", stderr);
    m_drawn = false;
}

// ---------------- view ----------------

void CliView::RunOnViewThread(const std::function<void()>& fn)
{
    // While the window thread runs, fn runs there. Otherwise it runs on the caller under
    // m_viewThread, which stands in for that thread so only one such call runs at a time; the
    // mutex is recursive so fn may call back in.
    if (m_window.Running()) {
        m_window.Run(fn);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_viewThread);
    fn();
}

int CliView::RowCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int>(m_rows.size());
}

void CliView::InsertRow(int index, const DeviceRowCells& cells, DEVICEINFO* record)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // An index out of range inserts at the front or the end.
    index = std::clamp(index, 0, static_cast<int>(m_rows.size()));
    m_rows.insert(m_rows.begin() + index, Row{cells, record});
}

void CliView::DeleteRow(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index >= 0 && index < static_cast<int>(m_rows.size()))
        m_rows.erase(m_rows.begin() + index);
}

void CliView::DeleteAllRows()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_rows.clear();
}

DEVICEINFO* CliView::RowRecord(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return index >= 0 && index < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(index)].record : nullptr;
}

CString CliView::RowText(int index, int column)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Columns from kProgressColumn on have no text, and an index or column out of range reads as
    // empty.
    if (index < 0 || index >= static_cast<int>(m_rows.size()) || column < 0 || column >= kProgressColumn)
        return "";
    return m_rows[static_cast<std::size_t>(index)].cells[static_cast<std::size_t>(column)];
}

std::vector<int> CliView::SelectedRows()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<int> out;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const DEVICEINFO* record = m_rows[i].record;
        // A row counts as selected when its path was given to Select or, once a serial is set,
        // when its serial matches; a row without a record is never selected.
        if (record && (m_selected.count(record->m_strPath.str()) || (!m_serial.empty() && record->m_strSerial.str() == m_serial)))
            out.push_back(static_cast<int>(i));
    }
    return out;
}

bool CliView::HasSpcRow()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The SPC printer's row is the only kind inserted with a null record.
    return std::any_of(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.record == nullptr; });
}

void CliView::Select(const std::set<std::string>& paths)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_selected = paths;
}

void CliView::SelectSerial(const std::string& serial)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_serial = serial;
}

int CliView::ComboAdd(const CString& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_combo.push_back(text.str());
    // The new entry is always last, so its index is the size less one.
    return static_cast<int>(m_combo.size()) - 1;
}

void CliView::ComboDelete(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_combo.size()))
        return;
    m_combo.erase(m_combo.begin() + index);
    // Deleting the selected entry clears the selection, and deleting one before it moves the
    // selection down by one so it stays on the same text.
    if (m_sel == index)
        m_sel = -1;
    else if (m_sel > index)
        --m_sel;
}

void CliView::ComboReset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_combo.clear();
    m_sel = -1;
}

int CliView::ComboCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int>(m_combo.size());
}

int CliView::ComboSelection()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_sel;
}

void CliView::ComboSelect(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The index is stored unchecked.
    m_sel = index;
}

void CliView::SetProgressRange(DEVICEINFO& record, int, int upper)
{
    // While quiet, the table's progress calls are dropped, leaving the bars to whoever calls
    // ProgressOut directly.
    if (!m_quiet)
        m_progress.Range(record.m_strPath.str(), upper);
}

void CliView::SetProgressPos(DEVICEINFO& record, int position)
{
    if (!m_quiet)
        m_progress.Position(record.m_strPath.str(), position);
}

// ---------------- host ----------------

EngineHost::EngineHost(bool yes, bool noSuffixOk, bool trace, bool terminal, HostKind kind)
    : panel(yes, trace), progress(terminal), hooks(noSuffixOk)
{
    if (kind == HostKind::Workflows) {
        // A repainted row wakes the engine's waits, so a workflow looks again at once.
        host.onChange = [this] { engine.Waits().NotifyChange(); };
        CliWindow::Handlers handlers;
        // The table updates its rows first, so the waits it then wakes see the new list.
        handlers.deviceChange = [this](UINT event, DWORD_PTR data) {
            table.OnDeviceChange(event, data);
            engine.Waits().NotifyChange();
        };
        window.Start(std::move(handlers));
        // The rebuild empties every row, the SPC printer's too: it goes before the SPC side
        // starts, whose row comes with the printer's first report. The bus has settled, so no
        // device comes or goes between the two.
        table.RefreshDeviceList();
        // The engine starts on the window thread and is given that window's handle.
        window.Run([this] { engine.Start(window.Handle()); });
        return;
    }
    // The tool names devices by the serial number it read itself; the interface string would
    // only cost each device a string read and its pause. (The workflows read the images from
    // it, as the window does.)
    table.ReadInterfaceStrings(false);
    // Off the window thread the rebuild returns with every device asked.
    table.RefreshDeviceList();
}

EngineHost::~EngineHost()
{
    // The engine stops before the window, because the window thread's handlers call into the
    // engine.
    engine.Stop();
    window.Stop();
}

bool EngineHost::WaitForSpcSettled()
{
    // The presence monitor's first look, the enumeration and the first status report take a few
    // of the printer's seconds. The window shows the printer's row once a report told its state;
    // a printer that tells none in two minutes is not waited for longer.
    constexpr DWORD kSettleLimitMs = 120000, kLookMs = 50;
    CSpcDevice& spc = engine.Spc();
    // Looks every 50 ms for at most 120 s, which is 2400 looks.
    for (DWORD waited = 0; waited < kSettleLimitMs; waited += kLookMs) {
        // Settled with no printer: the SPC side has seen absence and nothing is present.
        if (spc.WasAbsent() && !spc.IsPresent())
            return true;
        // Settled with a printer: it is present and its row is shown.
        if (spc.IsPresent() && view.HasSpcRow())
            return true;
        Sleep(kLookMs);
    }
    return false;
}

CString EngineHost::HostFolder()
{
    CString folder;
    GetHostDirectory(folder);
    return folder;
}

std::shared_ptr<DEVICEINFO> EngineHost::Record(const std::string& path)
{
    // Paths compare with both sides lowered, so case does not matter; the first match wins, and a
    // path the table does not list gives null.
    for (auto& record : table.ListedRecords())
        if (CString(path.c_str()).MakeLower() == CString(record->m_strPath).MakeLower())
            return record;
    return nullptr;
}

}  // namespace kdfu
