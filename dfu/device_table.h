#pragma once
// The table of attached DFU devices: one DEVICEINFO per device interface path, shown as rows of
// the device list and entries of the device combo box, rebuilt on show and kept current by the
// device-change broadcasts. Records are shared: a worker that holds one (Hold) keeps it valid
// after a rebuild or a removal forgets it; the last holder's release deletes it on the window
// thread.
//
// An arrival, and each device of a rebuild, is listed at once but asked for its descriptors and
// interface string on a worker of its own: those requests take over 100 ms, and the window thread
// must not stall on them while download workers wait for it to move their progress bars. The row
// appears when the answers are in, in the order the devices were listed; until then the device
// counts as pending device-change work (platform/win/device_change_work.h).
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "dfu/dfu_requests.h"
#include "dfu/worker_threads.h"
#include "dfu/device_list_view.h"
#include "dfu/engine_state.h"
#include "dfu/panel_services.h"
#include "platform/usb/usb_records.h"
#include "platform/win/message.h"

// What the operations on the selected devices say when none is: the many-device and the
// one-device form.
inline constexpr char kNoDeviceSelectedMany[] =
    "No Device is selected. Please select one or more devices from the device box. Use Ctrl and Mouse to select more "
    "than one device.";
inline constexpr char kNoDeviceSelectedOne[] = "No Device is selected. Please select one device from the device box.";

class CDeviceTable : public IDfuComboSource {
public:
    CDeviceTable(EngineState& state, IPanel& panel, IDeviceListView& view, IDeviceTableHost& host, CDfuRequests& requests);
    ~CDeviceTable() override;
    CDeviceTable(const CDeviceTable&) = delete;
    CDeviceTable& operator=(const CDeviceTable&) = delete;

    // Window thread.
    int StartDeviceMonitoring(HWND window);
    // Lists the present devices afresh (on show). On the window thread the rows follow as the
    // devices answer; elsewhere the call returns with the table complete.
    bool RefreshDeviceList();
    // Whether listing a device reads its interface string, which names it in the combo entry.
    // A table without a window (the command-line tool) shows no such entry and so spares every
    // device the string read and the pause of its wake-up probe. Set before the first listing.
    void ReadInterfaceStrings(bool read) { m_bReadInterfaceStrings = read; }
    BOOL OnDeviceChange(UINT event, DWORD_PTR data);
    void OnDeviceArrival(const CString& path);
    void OnDeviceRemoval(const CString& path);
    int FindDeviceRow(const CString& path, DEVICEINFO*& device);
    void AddDfuDeviceRow(const CString& text, int index, DEVICEINFO* device);
    void OnDeviceSelChange();

    // Any thread (carried to the window thread).
    void RemoveDeviceRecord(DEVICEINFO* device);
    void AddSpcDeviceRow(const USB_DEVICE_DESCRIPTOR& desc, const CString& name, bool applicationMode);
    void RemoveSpcRows();
    bool GetSelectedDevices(std::vector<DEVICEINFO*>& list);
    // The opening every operation on the selected devices shares: the selection, or false after
    // telling the user why there is none (noneSelected: the operation's own words; null says
    // nothing).
    bool SelectedDevicesOrSay(std::vector<DEVICEINFO*>& list, const char* noneSelected);
    // The same, as shares taken where the selection is read: no record of the selection can go
    // before its share is held, whatever the caller asks the user afterwards.
    bool HeldSelectedDevicesOrSay(std::vector<std::shared_ptr<DEVICEINFO>>& list, const char* noneSelected);
    // Whether the record's device is still listed (under this record or, after a rebuild, a new
    // one): false once it left. A share keeps the record itself valid either way.
    bool IsListed(const DEVICEINFO& device);
    DEVICEINFO* GetComboDevice();
    void SetProgressRange(DEVICEINFO& device, int lower, int upper);
    void SetProgressPos(DEVICEINFO& device, int position);

    // Combo entry i describes the i-th row that has a record: an SPC row at the top has none
    // and must not shift the lookup.
    int ComboSelection() override;
    DEVICEINFO* ComboRecord(int index) override;

    // A share of a listed or forgotten record; null for a pointer the table never made.
    std::shared_ptr<DEVICEINFO> Hold(DEVICEINFO* device);
    std::vector<std::shared_ptr<DEVICEINFO>> ListedRecords();
    // The same without the records whose arrival queries are still writing them.
    std::vector<std::shared_ptr<DEVICEINFO>> AnsweredRecords();

    // Blocks until the queries of every arrival broadcast so far have ended and their rows, if
    // any, show. Never on the window thread: the queries finish there.
    void WaitArrivalQueries() { m_ArrivalQueries.WaitAll(); }

    // Panel destruction: ends the arrival queries and endWorker ends each record's running
    // worker, joinWorkers waits for them, then the table empties. The table keeps its shares
    // until the workers have ended, so no worker lets go of the last share of a record (and
    // with it the record's window) while the window thread waits for it.
    void Destroy(const std::function<void(DEVICEINFO&)>& endWorker, const std::function<void()>& joinWorkers = {});

private:
    // A rebuild's devices still being asked; the last answer ends it.
    struct Rebuild {
        unsigned generation = 0;
        std::size_t remaining = 0;
    };
    // One arrival (or one device of a rebuild), from its listing until its row shows or it is
    // dropped.
    struct PendingArrival {
        std::shared_ptr<DEVICEINFO> record;
        std::shared_ptr<Rebuild> rebuild;  // null for a broadcast arrival
        bool done = false;  // the queries have answered (or failed)
        bool answered = false;
        CString text;
    };
    struct ArrivalJob;
    static DWORD ArrivalQueryWorker(LPVOID parameter);
    void ShowFinishedArrivals();
    void StartQueries(std::shared_ptr<PendingArrival> arrival);
    void ShowArrival(const PendingArrival& arrival);
    void ShowAnswers(const PendingArrival& arrival);
    void FinishRebuild(Rebuild& rebuild);
    void DropPendingArrival(const CString& path);
    void EndArrivalQueries();

    // The selected rows' records on the view thread, where no record goes meanwhile; all rows'
    // when none is selected. The selected rows are deselected.
    void ForEachSelected(const std::function<void(DEVICEINFO*)>& take);
    bool SayNoSelection(bool queried, bool empty, const char* noneSelected);
    std::shared_ptr<DEVICEINFO> NewRecord(const CString& path, const CString& name);
    bool EnumerateDfuInterfaces();
    bool FindAndAddDfuInterface(const CString& path, DEVICEINFO*& entry);
    bool QueryDevice(DEVICEINFO& device, CString& text);
    void RemoveDeviceRecordOnViewThread(DEVICEINFO* device);
    int RowOfComboEntry(int entry);
    DeviceRowCells DfuRowCells(const CString& text, const DEVICEINFO& device);
    void Forget(std::shared_ptr<DEVICEINFO> record);

    EngineState& m_state;
    IPanel& m_panel;
    IDeviceListView& m_view;
    IDeviceTableHost& m_host;
    CDfuRequests& m_req;
    // Guarded by the engine's lock.
    std::map<CString, std::shared_ptr<DEVICEINFO>> m_Devices;
    std::vector<std::weak_ptr<DEVICEINFO>> m_Forgotten;
    std::deque<std::shared_ptr<PendingArrival>> m_Arrivals;  // in order of arrival
    unsigned m_nRebuildGeneration = 0;
    bool m_bReadInterfaceStrings = true;
    CWorkerThreads m_ArrivalQueries;
};
