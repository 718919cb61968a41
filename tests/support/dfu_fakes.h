#pragma once
// Test doubles below and around the DFU engine: a driver of simulated DFU devices (a small DFU
// state machine per device, with a request log), the panel, the device list view and the panel
// hooks. The driver calls are cancellation points, as the real device requests are.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dfu/dfu_driver.h"
#include "dfu/dfu_panel_hooks.h"
#include "dfu/dfu_vocabulary.h"
#include "dfu/device_list_view.h"
#include "dfu/panel_services.h"

namespace dfutest {

struct Request {
    std::string op;  // "DNLOAD", "UPLOAD", "GETSTATUS", "GETSTATE", "CLRSTATUS", "ABORT", "DETACH", "CYCLE", "RESET", "STRING"
    unsigned value = 0;   // block number, detach time-out or string index
    unsigned length = 0;  // wLength (DNLOAD/UPLOAD), text length (STRING)
    std::uint64_t atMs = 0;  // scaled clock
};

struct FakeDevice {
    std::string path;
    std::string name;
    std::string interfaceString = "Pelling BSP v09";
    std::string serialNumber;  // answered for iSerialNumber when set; else the interface string is
    USB_DEVICE_DESCRIPTOR dd{18, 1, 0x0200, 0, 0, 0, 64, 0x0A5C, 0x0304, 3, 1, 2, 3, 1};
    _DFU_DESCRIPTORS dfu{{9, 4, 0, 0, 0, 0xFE, 1, 2, 4}, {9, 0x21, 0x07, 1000, 256, 0x0110}};
    BYTE state = DFU_STATE_dfuIDLE;
    BYTE status = DFU_STATUS_OK;
    DWORD pollTimeout = 0;      // of a busy block
    unsigned busyPolls = 0;     // dfuDNBUSY answers per block
    DWORD manifestTimeout = 0;
    std::deque<BYTE> stateScript;  // GETSTATE answers that override the machine, in order
    std::map<std::string, unsigned> stall;  // op -> how many of the next ones fail
    std::vector<BYTE> received;  // download data in order
    std::vector<BYTE> flash;     // what an upload reads
    std::size_t uploadOffset = 0;
    bool present = true;
    bool leavesOnOpen = false;  // pulled out just after an open succeeded: the handle stays, requests fail
    std::vector<Request> log;
    unsigned busyLeft = 0;
    std::function<void(const Request&)> onRequest;  // runs after logging, without the driver lock
};

class FakeDriver : public IDfuDriver {
public:
    FakeDevice& Add(FakeDevice d);
    FakeDevice& Device(const std::string& path);
    std::vector<Request> Log(const std::string& path);
    std::vector<Request> Log(const std::string& path, const std::string& op);
    int OpenHandles();
    void SetPresent(const std::string& path, bool present);
    std::mutex& Lock() { return m_lock; }

    DWORD DFU_Open(const char* path, HANDLE& handle) override;
    DWORD DFU_Close(HANDLE handle) override;
    DWORD DFU_GetDeviceDescriptor(HANDLE h, USB_DEVICE_DESCRIPTOR* d) override;
    DWORD DFU_GetConfigDescriptor(HANDLE h, USB_CONFIGURATION_DESCRIPTOR* d) override;
    DWORD DFU_GetInterfaceDescriptor(HANDLE h, USB_INTERFACE_DESCRIPTOR* d) override;
    DWORD DFU_GetDFUDescriptors(HANDLE h, _DFU_DESCRIPTORS* d) override;
    DWORD DFU_GetStringDescriptor(HANDLE h, UCHAR index, USHORT lang, char* text, USHORT length) override;
    DWORD DFU_Detach(HANDLE h, USHORT t) override;
    DWORD DFU_Getstate(HANDLE h, UCHAR* s) override;
    DWORD DFU_Getstatus(HANDLE h, DFUSTATUS* s) override;
    DWORD DFU_Clrstatus(HANDLE h) override;
    DWORD DFU_Abort(HANDLE h) override;
    DWORD DFU_Upload(HANDLE h, DFU_TRANSFER_BUFFER* b, DWORD n) override;
    DWORD DFU_Dnload(HANDLE h, DFU_TRANSFER_BUFFER* b, DWORD n) override;
    DWORD DFU_DriverVersion(HANDLE h, _VTUSB_DRIVER_VERSION* v) override;
    DWORD DFU_USBResetPort(HANDLE h) override;
    DWORD DFU_USBCyclePort(HANDLE h) override;

private:
    // Logs the request on the handle's device; false when the device is gone or the op stalls,
    // with the thread's last error set as the driver sets it.
    bool Begin(HANDLE h, const Request& r, FakeDevice*& device);
    void After(FakeDevice* device, const Request& r);
    DWORD Call(HANDLE h, const Request& req, const std::function<void(FakeDevice*, DWORD&)>& body);
    std::mutex m_lock;
    std::map<std::string, FakeDevice> m_devices;
    std::map<HANDLE, std::string> m_handles;
    std::uintptr_t m_nextHandle = 0x100;
};

struct Prompted {
    std::string text;
    std::string caption;  // "(none)" when none was given
    UINT type;
};

// Records the trace, the boxes and the fields; answers boxes and file dialogs from queues. The lamp,
// the buttons and the options are the windowless defaults.
class FakePanel : public CWindowlessPanel {
public:
    void AddTraceLine(const CString& text) override;
    void ClearTrace() override;
    int Prompt(const char* text, const char* caption, UINT type) override;
    bool ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path, const char* caption) override;
    void ShowField(PanelField field, const CString& text) override;
    CString DetachTimeoutText() override { return Field("detach"); }

    // The fields operations filled, by name: "firmware", "state", "status", "detach", "boot",
    // "bsp", "loop".
    void SetField(const std::string& name, const CString& text);
    CString Field(const std::string& name);
    std::vector<std::string> Trace();
    std::vector<Prompted> Prompts();
    bool Traced(const std::string& line);
    void QueueAnswer(int answer);
    void QueueFile(const std::string& path);  // "" cancels
    std::function<void(const std::string&)> onPrompt;  // runs with each box's text while the box is up

private:
    std::mutex m_lock;
    std::vector<std::string> m_trace;
    std::vector<Prompted> m_prompts;
    std::deque<int> m_answers;
    std::deque<std::string> m_files;
    std::map<std::string, CString> m_fields;
};

struct FakeRow {
    DeviceRowCells cells;
    DEVICEINFO* record;
    bool selected = false;
};

struct FakeBar {
    int createdAtRow = -1;
    int lower = 0, upper = 100, pos = 0;
    std::vector<int> positions;
};

class FakeView : public IDeviceListView {
public:
    void RunOnViewThread(const std::function<void()>& fn) override;
    bool IsViewThread() override { return viewThread; }
    std::atomic<bool> viewThread{false};  // whether callers count as the window thread
    int RowCount() override;
    void InsertRow(int index, const DeviceRowCells& cells, DEVICEINFO* record) override;
    void DeleteRow(int index) override;
    void DeleteAllRows() override;
    DEVICEINFO* RowRecord(int index) override;
    CString RowText(int index, int column) override;
    std::vector<int> SelectedRows() override;
    void DeselectRow(int index) override;
    void UpdateList() override {}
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

    void Select(int row);
    std::vector<FakeRow> Rows();
    std::vector<std::string> Combo();
    bool HasBar(const DEVICEINFO* record);
    FakeBar Bar(const DEVICEINFO* record);
    int Disposed() { return m_disposed; }

private:
    // The view thread, as one lock: taken before the engine's lock (the table's order), and never
    // by the view's own methods. The rows have a lock of their own that is only held inside a
    // method, so a caller holding the engine's lock may use them without reversing that order.
    // The test's own thread plays the window thread, which runs view calls in place as the real
    // view does on its thread: it takes no lock there, since it already holds the engine's lock when
    // the table asks for the view (taking the view lock then reversed the workers' order).
    std::recursive_mutex m_viewThread;
    const std::thread::id m_home = std::this_thread::get_id();
    std::recursive_mutex m_lock;
    std::vector<FakeRow> m_rows;
    std::vector<std::string> m_combo;
    int m_sel = -1;
    std::map<const DEVICEINFO*, FakeBar> m_bars;
    std::atomic<int> m_disposed{0};
};

class FakeHost : public IDeviceTableHost {
public:
    void ShowModelControl(ModelControl control, bool show) override { shown[control] = show; }
    void ApplyAdvancedMode(bool advanced) override { layouts.push_back(advanced); }
    void InvalidatePanel() override {}
    std::map<ModelControl, bool> shown;
    std::vector<bool> layouts;
};

class FakeHooks : public IDfuPanelHooks {
public:
    void EnableDfuButtons() override { ++enabled; }
    bool IsLoopStopRequested() override { return stop; }
    bool NoSuffixQuestion() override { return noSuffixQuestion; }
    void CountLoopResult(bool good) override { (good ? good_ : bad) += 1; }
    std::atomic<int> enabled{0}, good_{0}, bad{0};
    std::atomic<bool> stop{false};
    bool noSuffixQuestion = false;
};

}  // namespace dfutest
