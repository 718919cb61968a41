#pragma once
// What the device table needs from its controls: the rows of the device list, the entries of the
// device combo box and the per-row progress bars. The panel's implementation drives the real
// controls; every call runs on the window thread unless noted.
#include <array>
#include <functional>
#include <vector>

#include "dfu/device_info.h"
#include "platform/win/cstring.h"

// The list view's text columns: "Name", "Mode", "VID", "PID", "BCD(ID)".
using DeviceRowCells = std::array<CString, 5>;
constexpr int kProgressColumn = 5;

class IDeviceListView {
public:
    virtual ~IDeviceListView() = default;

    // Runs fn on the window thread while the caller waits (at once when called there).
    virtual void RunOnViewThread(const std::function<void()>& fn) = 0;
    // Whether the caller is the window thread, which must never wait for a worker that reports
    // through RunOnViewThread.
    virtual bool IsViewThread() = 0;

    virtual int RowCount() = 0;
    virtual void InsertRow(int index, const DeviceRowCells& cells, DEVICEINFO* record) = 0;
    virtual void DeleteRow(int index) = 0;
    virtual void DeleteAllRows() = 0;
    virtual DEVICEINFO* RowRecord(int index) = 0;
    virtual CString RowText(int index, int column) = 0;
    virtual std::vector<int> SelectedRows() = 0;
    virtual void DeselectRow(int index) = 0;
    virtual void UpdateList() = 0;

    virtual int ComboAdd(const CString& text) = 0;  // returns the new entry's index
    virtual void ComboDelete(int index) = 0;
    virtual void ComboReset() = 0;
    virtual int ComboCount() = 0;
    virtual int ComboSelection() = 0;  // -1 when none
    virtual void ComboSelect(int index) = 0;

    // The record's bar over the "Progress" cell of the row as it is now; it stays there.
    virtual void CreateProgress(DEVICEINFO& record, int row) = 0;
    virtual void DestroyProgress(DEVICEINFO& record) = 0;
    virtual void SetProgressRange(DEVICEINFO& record, int lower, int upper) = 0;
    virtual void SetProgressPos(DEVICEINFO& record, int position) = 0;
    // Any thread, never waits: the record is about to be deleted; a bar still shown for it goes
    // later, on the window thread.
    virtual void ForgetRecord(const DEVICEINFO* record) = 0;
};

// The controls the panel shows or hides by the attached printer's model (and layout).
enum class ModelControl { DownloadAppOnly, FlashErase, EraseUserSettingsCheck, EraseUserSettings, DornellFirmwareCheck };

// The panel around the table: the model-dependent controls and the layout.
class IDeviceTableHost {
public:
    virtual ~IDeviceTableHost() = default;
    virtual void ShowModelControl(ModelControl control, bool show) = 0;
    virtual void ApplyAdvancedMode(bool advanced) = 0;
    virtual void InvalidatePanel() = 0;
};
