#include "panel/device_list_view_ctl.h"

#include "platform/ui/app.h"
#include "platform/win/thread.h"

namespace {
constexpr UINT kProgressControlId = 1;
}  // namespace

void CDeviceListViewCtl::RunOnViewThread(const std::function<void()>& fn) { platform::ui::RunOnGuiThread(fn); }

int CDeviceListViewCtl::RowCount() { return m_list.GetItemCount(); }

void CDeviceListViewCtl::InsertRow(int index, const DeviceRowCells& cells, DEVICEINFO* record)
{
    RunOnViewThread([&] {
        const int row = m_list.InsertItem(index, cells[0]);
        for (int c = 1; c < static_cast<int>(cells.size()); ++c) m_list.SetItemText(row, c, cells[c]);
        m_list.SetItemData(row, reinterpret_cast<DWORD_PTR>(record));
    });
}

void CDeviceListViewCtl::DeleteRow(int index) { m_list.DeleteItem(index); }
void CDeviceListViewCtl::DeleteAllRows() { m_list.DeleteAllItems(); }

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

void CDeviceListViewCtl::CreateProgress(DEVICEINFO& record, int row)
{
    RunOnViewThread([&] {
        // Placed once over the cell as it is now; rows inserted later do not move it.
        RECT cell{};
        m_list.GetSubItemRect(row, kProgressColumn, LVIR_BOUNDS, cell);
        record.m_Progress.Create(WS_CHILD | WS_VISIBLE | PBS_SMOOTH, cell, &m_list, kProgressControlId);
        record.m_Progress.SetRange32(0, 100);
        record.m_Progress.SetPos(0);
        record.m_Progress.UpdateWindow();
    });
}

void CDeviceListViewCtl::DestroyProgress(DEVICEINFO& record)
{
    RunOnViewThread([&] {
        if (record.m_bProgressShown) record.m_Progress.DestroyWindow();
    });
}

void CDeviceListViewCtl::SetProgressRange(DEVICEINFO& record, int lower, int upper)
{
    RunOnViewThread([&] {
        record.m_Progress.SetRange32(lower, upper);
        record.m_Progress.UpdateWindow();
    });
}

void CDeviceListViewCtl::SetProgressPos(DEVICEINFO& record, int position) { record.m_Progress.SetPos(position); }

void CDeviceListViewCtl::DisposeRecord(DEVICEINFO* record)
{
    // Runs from a share's destructor, also while a cancelled worker unwinds: the hand-over to
    // the window thread must not itself be cut short by the cancellation.
    platform::CancellationShield shield;
    RunOnViewThread([record] { delete record; });
}
