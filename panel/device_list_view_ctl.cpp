#include "panel/device_list_view_ctl.h"

#include <cstdlib>
#include <utility>

#include "platform/ui/app.h"

namespace {
constexpr UINT kProgressControlId = 1;
}  // namespace

void CDeviceListViewCtl::RunOnViewThread(const std::function<void()>& fn) { platform::ui::RunOnGuiThread(fn); }
bool CDeviceListViewCtl::IsViewThread() { return platform::ui::IsGuiThread(); }

int CDeviceListViewCtl::RowCount() { return m_list.GetItemCount(); }

void CDeviceListViewCtl::InsertRow(int index, const DeviceRowCells& cells, DEVICEINFO* record)
{
    RunOnViewThread([&] {
        const int row = m_list.InsertItem(index, cells[0]);
        for (int c = 1; c < static_cast<int>(cells.size()); ++c) m_list.SetItemText(row, c, cells[c]);
        m_list.SetItemData(row, reinterpret_cast<DWORD_PTR>(record));
        PlaceBars();  // the rows below moved down
    });
}

void CDeviceListViewCtl::DeleteRow(int index)
{
    RunOnViewThread([&] {
        // The row's bar goes with it, whoever still holds the record.
        if (DEVICEINFO* record = RowRecord(index)) Discard(TakeBar(record));
        m_list.DeleteItem(index);
        PlaceBars();  // the rows below moved up
    });
}

void CDeviceListViewCtl::DeleteAllRows()
{
    RunOnViewThread([&] {
        std::map<const DEVICEINFO*, std::shared_ptr<CProgressCtrl>> bars;
        {
            std::lock_guard lock(m_barsMutex);
            bars.swap(m_bars);
        }
        for (auto& [record, bar] : bars) Discard(std::move(bar));
        m_list.DeleteAllItems();
    });
}

DEVICEINFO* CDeviceListViewCtl::RowRecord(int index) { return reinterpret_cast<DEVICEINFO*>(m_list.GetItemData(index)); }

CString CDeviceListViewCtl::RowText(int index, int column) { return m_list.GetItemText(index, column); }

std::vector<int> CDeviceListViewCtl::SelectedRows()
{
    std::vector<int> rows;
    RunOnViewThread([&] {
        POSITION pos = m_list.GetFirstSelectedItemPosition();
        while (pos) rows.push_back(m_list.GetNextSelectedItem(pos));
    });
    return rows;
}

void CDeviceListViewCtl::DeselectRow(int index) { m_list.SetItemState(index, 0, LVIS_SELECTED); }

void CDeviceListViewCtl::UpdateList()
{
    RunOnViewThread([&] {
        m_list.Update(-1);
        m_list.Invalidate();
    });
}

int CDeviceListViewCtl::ComboAdd(const CString& text) { return m_combo.AddString(text); }
void CDeviceListViewCtl::ComboDelete(int index) { m_combo.DeleteString(static_cast<UINT>(index)); }
void CDeviceListViewCtl::ComboReset() { m_combo.ResetContent(); }
int CDeviceListViewCtl::ComboCount() { return m_combo.GetCount(); }

int CDeviceListViewCtl::ComboSelection()
{
    const int sel = m_combo.GetCurSel();
    return sel == CB_ERR ? -1 : sel;
}

void CDeviceListViewCtl::ComboSelect(int index) { m_combo.SetCurSel(index); }

CDeviceListViewCtl::~CDeviceListViewCtl()
{
    // The bars are children of the list and go with it; only their objects are left to free.
    std::lock_guard lock(m_barsMutex);
    m_bars.clear();
}

CProgressCtrl* CDeviceListViewCtl::Bar(const DEVICEINFO& record)
{
    std::lock_guard lock(m_barsMutex);
    const auto it = m_bars.find(&record);
    return it == m_bars.end() ? nullptr : it->second.get();
}

std::shared_ptr<CProgressCtrl> CDeviceListViewCtl::TakeBar(const DEVICEINFO* record)
{
    std::lock_guard lock(m_barsMutex);
    const auto it = m_bars.find(record);
    if (it == m_bars.end()) return nullptr;
    auto bar = std::move(it->second);
    m_bars.erase(it);
    return bar;
}

void CDeviceListViewCtl::Discard(std::shared_ptr<CProgressCtrl> bar)
{
    // The view held the only share: the control's window goes with it, here and now, rather than
    // whenever the window thread is back in its loop (a modal box may put that off).
    if (bar) bar->DestroyWindow();
}

void CDeviceListViewCtl::PlaceBars()
{
    const int rows = m_list.GetItemCount();
    for (int row = 0; row < rows; ++row) {
        const DEVICEINFO* record = RowRecord(row);
        if (!record) continue;
        CProgressCtrl* bar = Bar(*record);
        if (!bar) continue;
        RECT cell{};
        if (m_list.GetSubItemRect(row, kProgressColumn, LVIR_BOUNDS, cell)) bar->MoveWindow(&cell);
    }
}

std::size_t CDeviceListViewCtl::ProgressBarCount()
{
    std::lock_guard lock(m_barsMutex);
    return m_bars.size();
}

void CDeviceListViewCtl::CreateProgress(DEVICEINFO& record, int row)
{
    RunOnViewThread([&] {
        // Placed over the cell as it is now; rows inserted or deleted later move it (PlaceBars).
        RECT cell{};
        m_list.GetSubItemRect(row, kProgressColumn, LVIR_BOUNDS, cell);
        auto bar = std::make_shared<CProgressCtrl>();
        bar->Create(WS_CHILD | WS_VISIBLE | PBS_SMOOTH, cell, &m_list, kProgressControlId);
        bar->SetRange32(0, 100);
        bar->SetPos(0);
        bar->UpdateWindow();
        std::shared_ptr<CProgressCtrl> replaced;
        {
            std::lock_guard lock(m_barsMutex);
            replaced = std::exchange(m_bars[&record], std::move(bar));
        }
        Discard(std::move(replaced));
    });
}

void CDeviceListViewCtl::DestroyProgress(DEVICEINFO& record)
{
    RunOnViewThread([&] { Discard(TakeBar(&record)); });
}

void CDeviceListViewCtl::SetProgressRange(DEVICEINFO& record, int lower, int upper)
{
    RunOnViewThread([&] {
        if (CProgressCtrl* bar = Bar(record)) {
            bar->SetRange32(lower, upper);
            bar->UpdateWindow();
        }
    });
}

void CDeviceListViewCtl::SetProgressPos(DEVICEINFO& record, int position)
{
    RunOnViewThread([&] {
        if (CProgressCtrl* bar = Bar(record)) bar->SetPos(position);
    });
}

void CDeviceListViewCtl::ForgetRecord(const DEVICEINFO* record)
{
    // Runs from the last share's destructor on any thread, a cancelled worker's unwinding or a
    // worker the window thread is joining included: it must not wait for the window thread.
    std::shared_ptr<CProgressCtrl> bar = TakeBar(record);
    if (!bar) return;
    // Moved, so the window thread holds the only share and frees the bar there.
    platform::ui::RunLater(0, [bar = std::move(bar)]() mutable { Discard(std::move(bar)); });
}

std::string CDeviceListViewCtl::SelectRows(const std::string& what)
{
    const int rows = m_list.GetItemCount();
    std::vector<bool> chosen(static_cast<std::size_t>(rows), false);
    bool any = false;
    const auto choose = [&](int row) { chosen[static_cast<std::size_t>(row)] = any = true; };
    if (what == "all") {
        for (int row = 0; row < rows; ++row) choose(row);
    } else if (what.rfind("serial=", 0) == 0) {
        // An SPC row has no record, so no serial of the panel's to match.
        const std::string serial = what.substr(7);
        for (int row = 0; row < rows; ++row)
            if (const DEVICEINFO* record = RowRecord(row); record && record->m_strSerial.str() == serial) choose(row);
    } else {
        const long n = std::strtol(what.c_str(), nullptr, 10);
        if (n >= 1 && n <= rows) choose(static_cast<int>(n - 1));
    }
    if (!any) {
        std::string held;
        for (int row = 0; row < rows; ++row) {
            const DEVICEINFO* record = RowRecord(row);
            held += (row ? "; " : ": ") + std::to_string(row + 1) + " \"" + RowText(row, 0).str() + "\" (" +
                    RowText(row, 1).str() + ", serial " + (record && !record->m_strSerial.IsEmpty() ? record->m_strSerial.str() : std::string("none")) +
                    ")";
        }
        return "select " + what + " matches no row of the device list, which holds " + std::to_string(rows) +
               (rows == 1 ? " row" : " rows") + held;
    }
    // A click: the rows chosen are selected, every other row is not; the first chosen has the focus.
    bool focused = false;
    for (int row = 0; row < rows; ++row) {
        const bool on = chosen[static_cast<std::size_t>(row)];
        const UINT state = on ? (LVIS_SELECTED | (focused ? 0 : LVIS_FOCUSED)) : 0;
        focused = focused || on;
        m_list.SetItemState(row, state, LVIS_SELECTED | LVIS_FOCUSED);
    }
    return {};
}
