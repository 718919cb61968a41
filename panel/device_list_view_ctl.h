#pragma once
// The device table's view on the panel's real controls: the device list, the device combo box
// and a progress bar per record, which this view owns and keeps over its record's row: a row
// deleted takes its bar with it, rows that move take theirs along. Every call is carried to the
// window thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dfu/device_list_view.h"
#include "platform/ui/controls.h"

class CDeviceListViewCtl : public IDeviceListView {
public:
    CDeviceListViewCtl(CListCtrl& list, CComboBox& combo) : m_list(list), m_combo(combo) {}
    ~CDeviceListViewCtl() override;

    void RunOnViewThread(const std::function<void()>& fn) override;
    bool IsViewThread() override;
    int RowCount() override;
    void InsertRow(int index, const DeviceRowCells& cells, DEVICEINFO* record) override;
    void DeleteRow(int index) override;
    void DeleteAllRows() override;
    DEVICEINFO* RowRecord(int index) override;
    CString RowText(int index, int column) override;
    std::vector<int> SelectedRows() override;
    void DeselectRow(int index) override;
    void UpdateList() override;
    int ComboAdd(const CString& text) override;
    void ComboDelete(int index) override;
    void ComboReset() override;
    int ComboCount() override;
    int ComboSelection() override;
    void ComboSelect(int index) override;
    void CreateProgress(DEVICEINFO& record, int row) override;
    void DestroyProgress(DEVICEINFO& record) override;
    void SetProgressRange(DEVICEINFO& record, int lower, int upper) override;
    void SetProgressPos(DEVICEINFO& record, int position) override;
    void ForgetRecord(const DEVICEINFO* record) override;

    // Window thread: bars shown now (tests).
    std::size_t ProgressBarCount();
    // Window thread: a script's selection (see DeviceSelectRequest); the error, empty on success.
    std::string SelectRows(const std::string& what);

private:
    CProgressCtrl* Bar(const DEVICEINFO& record);
    std::shared_ptr<CProgressCtrl> TakeBar(const DEVICEINFO* record);
    // Window thread: the bar leaves the list at once.
    static void Discard(std::shared_ptr<CProgressCtrl> bar);
    // Window thread: every bar over the progress cell of its record's row as the rows are now.
    void PlaceBars();

    CListCtrl& m_list;
    CComboBox& m_combo;
    // Keyed by record; taken out on the window thread, or by ForgetRecord on any thread.
    std::mutex m_barsMutex;
    std::map<const DEVICEINFO*, std::shared_ptr<CProgressCtrl>> m_bars;
};
