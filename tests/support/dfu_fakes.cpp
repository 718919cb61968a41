/*
 * Fakes for the DFU tests: a driver that serves scripted devices by path, a panel that records
 * trace lines, prompts and fields, and a view that keeps rows, a combo list and progress bars in
 * memory. Every FakeDriver call runs through Call, which holds m_lock while Begin checks the
 * handle, logs the request and applies presence and stall rules, then runs the operation body, and
 * only afterwards fires the device's hook without the lock. Devices are opened with DFU_Open,
 * whose handle maps back to the device path. The panel and view guard all their state with their
 * own locks, so tests may read it while workers write.
 */
#include "tests/support/dfu_fakes.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/prompter.h"
#include "platform/win/clock.h"
#include "platform/win/error.h"
#include "platform/win/thread.h"

namespace dfutest {

// ---------------- driver ----------------

FakeDevice& FakeDriver::Add(FakeDevice d)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The path is copied first because the device is moved into the map on the next line, after
    // which d.path can no longer be relied on.
    const std::string path = d.path;
    // A device added under an existing path replaces the earlier one, log and all.
    m_devices[path] = std::move(d);
    return m_devices[path];
}

FakeDevice& FakeDriver::Device(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // at() throws std::out_of_range for a path never added.
    return m_devices.at(path);
}

std::vector<Request> FakeDriver::Log(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy taken under the lock, so the caller can walk it while requests keep arriving.
    return m_devices.at(path).log;
}

// Keeps only the requests of one operation, in the order they were logged.
std::vector<Request> FakeDriver::Log(const std::string& path, const std::string& op)
{
    std::vector<Request> out;
    for (const auto& r : Log(path))
        if (r.op == op) out.push_back(r);
    return out;
}

int FakeDriver::OpenHandles()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_handles.size());
}

void FakeDriver::SetPresent(const std::string& path, bool present)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices.at(path).present = present;
}

DWORD FakeDriver::DFU_Open(const char* path, HANDLE& handle)
{
    handle = INVALID_HANDLE_VALUE;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_devices.find(path);
    // An unknown or absent path fails with 0 and leaves the handle invalid.
    if (it == m_devices.end() || !it->second.present) return 0;
    // Handles are counter values, not operating system handles, and only ever index m_handles.
    handle = reinterpret_cast<HANDLE>(m_nextHandle++);
    m_handles[handle] = path;
    // A device marked leavesOnOpen still opens, but every later request on it fails in Begin as
    // not connected.
    if (it->second.leavesOnOpen) it->second.present = false;
    return 1;
}

DWORD FakeDriver::DFU_Close(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Closing an unknown handle erases nothing and still reports success.
    m_handles.erase(handle);
    return 1;
}

bool FakeDriver::Begin(HANDLE h, const Request& r, FakeDevice*& device)
{
    // Runs with m_lock held by Call. An unknown handle fails before anything is logged.
    platform::CancellationPoint();
    auto it = m_handles.find(h);
    if (it == m_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    device = &m_devices.at(it->second);
    Request logged = r;
    logged.atMs = platform::ScaledNowMs();
    // Requests are logged before the presence and stall checks, so tests also see attempts that
    // failed.
    device->log.push_back(logged);
    if (!device->present) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    // A stall count answers that many requests of the operation with failure; for example a count
    // of 2 for GETSTATUS fails the first two and lets the third through.
    if (auto s = device->stall.find(r.op); s != device->stall.end() && s->second > 0) {
        --s->second;
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

void FakeDriver::After(FakeDevice* device, const Request& r)
{
    // The hook is copied under the lock and called without it, because m_lock is not recursive and
    // a hook that calls back into the driver would otherwise deadlock. When Begin rejected the
    // handle there is no device and no hook.
    std::function<void(const Request&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (device) hook = device->onRequest;
    }
    if (hook) hook(r);
}

DWORD FakeDriver::Call(HANDLE h, const Request& req, const std::function<void(FakeDevice*, DWORD&)>& body)
{
    FakeDevice* dev = nullptr;
    DWORD ok = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (Begin(h, req, dev)) {
            // A body leaves ok at 0 to refuse the request.
            body(dev, ok);
            if (!ok) SetLastError(ERROR_GEN_FAILURE);  // the device refused it as a stall
        }
    }
    // The error is saved before the hook runs and restored after it.
    const DWORD error = GetLastError();
    After(dev, req);
    SetLastError(error);  // a hook's own calls must not change why this one failed
    return ok;
}

DWORD FakeDriver::DFU_GetDeviceDescriptor(HANDLE h, USB_DEVICE_DESCRIPTOR* d)
{
    return Call(h, Request{"DEVICEDESC"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) { *d = dev->dd; ok = 1; });
}

DWORD FakeDriver::DFU_GetConfigDescriptor(HANDLE h, USB_CONFIGURATION_DESCRIPTOR* d)
{
    return Call(h, Request{"CONFIGDESC"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        *d = USB_CONFIGURATION_DESCRIPTOR{9, 2, 27, 1, 1, 0, 0x80, 50};
        ok = 1;
    });
}

DWORD FakeDriver::DFU_GetInterfaceDescriptor(HANDLE h, USB_INTERFACE_DESCRIPTOR* d)
{
    return Call(h, Request{"INTERFACEDESC"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) { *d = dev->dfu.InterfaceDescriptor; ok = 1; });
}

DWORD FakeDriver::DFU_GetDFUDescriptors(HANDLE h, _DFU_DESCRIPTORS* d)
{
    return Call(h, Request{"DFUDESC"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) { *d = dev->dfu; ok = 1; });
}

DWORD FakeDriver::DFU_GetStringDescriptor(HANDLE h, UCHAR index, USHORT, char* text, USHORT length)
{
    return Call(h, (Request{"STRING", index, length}), [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        // Index 0 answers a fixed two-byte string, the serial index answers serialNumber when one
        // is set, and every other index answers interfaceString.
        std::string s = index == 0                                                   ? std::string("\x09\x04", 2)
                        : index == dev->dd.iSerialNumber && !dev->serialNumber.empty() ? dev->serialNumber
                                                                                      : dev->interfaceString;
        // As Halvex converts: at most (length - 2) / 2 characters of the reply fit.
        const std::size_t n = length > 2 ? std::min<std::size_t>(s.size(), (length - 1) / 2) : 0;
        std::memcpy(text, s.data(), n);
        text[n] = 0;
        ok = 1;
    });
}

DWORD FakeDriver::DFU_Detach(HANDLE h, USHORT t)
{
    return Call(h, (Request{"DETACH", t}), [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) { ok = 1; });
}

DWORD FakeDriver::DFU_Getstate(HANDLE h, UCHAR* s)
{
    return Call(h, Request{"GETSTATE"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        // Scripted states are answered one per call before the device's own state, and reading
        // them never changes dev->state.
        if (!dev->stateScript.empty()) {
            *s = dev->stateScript.front();
            dev->stateScript.pop_front();
        } else {
            *s = dev->state;
        }
        ok = 1;
    });
}

DWORD FakeDriver::DFU_Getstatus(HANDLE h, DFUSTATUS* s)
{
    return Call(h, Request{"GETSTATUS"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        DWORD poll = 0;
        BYTE reported = dev->state;
        // With busyPolls 2, the two GETSTATUS calls after a data block report dfuDNBUSY and the
        // third moves to dfuDNLOAD_IDLE. A manifest takes two calls: dfuMANIFEST_SYNC turns into
        // dfuMANIFEST with manifestTimeout, then the next call ends in dfuIDLE when the device is
        // manifestation tolerant and in dfuMANIFEST_WAIT_RESET otherwise. Other states are
        // reported unchanged with a poll timeout of 0.
        switch (dev->state) {
        case DFU_STATE_dfuDNLOAD_SYNC:
            if (dev->busyLeft > 0) {
                --dev->busyLeft;
                reported = DFU_STATE_dfuDNBUSY;
            } else {
                reported = dev->state = DFU_STATE_dfuDNLOAD_IDLE;
            }
            poll = dev->pollTimeout;  // devices report it with every answer; only dfuDNBUSY asks for it
            break;
        case DFU_STATE_dfuMANIFEST_SYNC:
            reported = dev->state = DFU_STATE_dfuMANIFEST;
            poll = dev->manifestTimeout;
            break;
        case DFU_STATE_dfuMANIFEST:
            reported = dev->state = (dev->dfu.DfuFunctionalDescriptor.bmAttributes & DFU_ATTR_BIT_MANIFESTATION_TOLERANT)
                                        ? DFU_STATE_dfuIDLE
                                        : DFU_STATE_dfuMANIFEST_WAIT_RESET;
            break;
        default: break;
        }
        *s = DFUSTATUS{dev->status, {BYTE(poll), BYTE(poll >> 8), BYTE(poll >> 16)}, reported, 0};
        ok = 1;
    });
}

DWORD FakeDriver::DFU_Clrstatus(HANDLE h)
{
    return Call(h, Request{"CLRSTATUS"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        // Only dfuERROR leaves for dfuIDLE; the status is cleared in every state.
        if (dev->state == DFU_STATE_dfuERROR) dev->state = DFU_STATE_dfuIDLE;
        dev->status = DFU_STATUS_OK;
        ok = 1;
    });
}

DWORD FakeDriver::DFU_Abort(HANDLE h)
{
    return Call(h, Request{"ABORT"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        // Abort returns any state to dfuIDLE but leaves the status as it was.
        dev->state = DFU_STATE_dfuIDLE;
        ok = 1;
    });
}

DWORD FakeDriver::DFU_Upload(HANDLE h, DFU_TRANSFER_BUFFER* b, DWORD n)
{
    return Call(h, (Request{"UPLOAD", b->wBlockNum, b->wLength}), [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        // A block is limited both by the requested length and by the room left in the buffer after
        // its header.
        const std::size_t want = std::min<std::size_t>(b->wLength, n - DFU_TRANSFER_HEADER_SIZE);
        const std::size_t left = dev->flash.size() - dev->uploadOffset;
        const std::size_t got = std::min(want, left);
        if (got) std::memcpy(b->Data, dev->flash.data() + dev->uploadOffset, got);
        dev->uploadOffset += got;
        b->wLength = static_cast<USHORT>(got);
        // A short block ends the upload: with 100 bytes of flash and 64-byte requests, the first
        // returns 64 and stays in dfuUPLOAD_IDLE, the second returns 36, rewinds the offset and
        // returns to dfuIDLE.
        if (got < want) {
            dev->uploadOffset = 0;
            dev->state = DFU_STATE_dfuIDLE;
        } else {
            dev->state = DFU_STATE_dfuUPLOAD_IDLE;
        }
        ok = 1;
    });
}

DWORD FakeDriver::DFU_Dnload(HANDLE h, DFU_TRANSFER_BUFFER* b, DWORD n)
{
    return Call(h, (Request{"DNLOAD", b->wBlockNum, b->wLength}), [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        // Data outside dfuIDLE or dfuDNLOAD_IDLE puts the device in dfuERROR with a stalled-packet
        // status, and ok stays 0 so the call fails.
        if (dev->state != DFU_STATE_dfuIDLE && dev->state != DFU_STATE_dfuDNLOAD_IDLE) {
            dev->state = DFU_STATE_dfuERROR;
            dev->status = DFU_STATUS_errSTALLEDPKT;
        } else if (b->wLength == 0) {
            dev->state = DFU_STATE_dfuMANIFEST_SYNC;
            ok = 1;
        } else if (DFU_TRANSFER_HEADER_SIZE + b->wLength <= n) {
            dev->received.insert(dev->received.end(), b->Data, b->Data + b->wLength);
            dev->state = DFU_STATE_dfuDNLOAD_SYNC;
            // Each accepted block rearms the dfuDNBUSY answers that GETSTATUS gives.
            dev->busyLeft = dev->busyPolls;
            ok = 1;
        }
    });
}

DWORD FakeDriver::DFU_DriverVersion(HANDLE h, _VTUSB_DRIVER_VERSION* v)
{
    return Call(h, Request{"VERSION"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) {
        *v = _VTUSB_DRIVER_VERSION{1, 1, 49};
        ok = 1;
    });
}

DWORD FakeDriver::DFU_USBResetPort(HANDLE h)
{
    return Call(h, Request{"RESET"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) { ok = 1; });
}

DWORD FakeDriver::DFU_USBCyclePort(HANDLE h)
{
    return Call(h, Request{"CYCLE"}, [&]([[maybe_unused]] FakeDevice* dev, DWORD& ok) { ok = 1; });
}

// ---------------- panel ----------------

void FakePanel::AddTraceLine(const CString& text)
{
    // The cancellation point comes before the lock, so a cancelled worker never stops while
    // holding it.
    platform::CancellationPoint();
    std::lock_guard<std::mutex> lock(m_lock);
    m_trace.push_back(text.str());
}

void FakePanel::ClearTrace()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_trace.clear();
}

int FakePanel::Prompt(const char* text, const char* caption, UINT type)
{
    // onPrompt runs before the lock is taken, so it may call back into the panel.
    if (onPrompt) onPrompt(text);
    std::lock_guard<std::mutex> lock(m_lock);
    m_prompts.push_back({text, caption ? caption : "(none)", type});
    if (!m_answers.empty()) {
        const int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    // Without a queued answer, Yes/No boxes answer IDYES and every other box IDOK.
    return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}

bool FakePanel::ChooseFile(bool, const char*, const char*, CString& path, const char*)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty queue means the dialog was cancelled; a queued empty path is consumed and also
    // counts as cancelled.
    if (m_files.empty()) return false;
    path = m_files.front();
    m_files.pop_front();
    return !path.IsEmpty();
}

void FakePanel::ShowField(PanelField field, const CString& text)
{
    // Indexed by the enum value, so this order must match PanelField.
    static constexpr const char* kNames[] = {"firmware", "state", "status", "detach", "boot", "bsp", "loop"};
    SetField(kNames[static_cast<int>(field)], text);
}

void FakePanel::SetField(const std::string& name, const CString& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_fields[name] = text;
}

CString FakePanel::Field(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // operator[] inserts an empty field for an unknown name, which therefore reads as empty text.
    return m_fields[name];
}

std::vector<std::string> FakePanel::Trace()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_trace;
}

std::vector<Prompted> FakePanel::Prompts()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_prompts;
}

bool FakePanel::Traced(const std::string& line)
{
    const auto t = Trace();
    // Matches whole lines only.
    return std::find(t.begin(), t.end(), line) != t.end();
}

void FakePanel::QueueAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers.push_back(answer);
}

void FakePanel::QueueFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_files.push_back(path);
}

// ---------------- view ----------------

void FakeView::RunOnViewThread(const std::function<void()>& fn)
{
    // Calls on the home thread run at once; other threads take turns on m_viewThread, and its
    // recursive mutex lets fn call back into this method.
    if (std::this_thread::get_id() == m_home) {
        fn();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_viewThread);
    fn();
}

int FakeView::RowCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int>(m_rows.size());
}

void FakeView::InsertRow(int index, const DeviceRowCells& cells, DEVICEINFO* record)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // For example index 10 with 3 rows appends at position 3, and a negative index inserts at the
    // front.
    index = std::clamp(index, 0, static_cast<int>(m_rows.size()));
    m_rows.insert(m_rows.begin() + index, FakeRow{cells, record});
}

void FakeView::DeleteRow(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_rows.erase(m_rows.begin() + index);
}

void FakeView::DeleteAllRows()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_rows.clear();
}

DEVICEINFO* FakeView::RowRecord(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_rows.at(index).record;
}

CString FakeView::RowText(int index, int column)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_rows.at(index).cells.at(column);
}

std::vector<int> FakeView::SelectedRows()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i)
        if (m_rows[i].selected) out.push_back(i);
    return out;
}

void FakeView::DeselectRow(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_rows.at(index).selected = false;
}

int FakeView::ComboAdd(const CString& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_combo.push_back(text.str());
    return static_cast<int>(m_combo.size()) - 1;
}

void FakeView::ComboDelete(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_combo.erase(m_combo.begin() + index);
    // The selection follows the list: with row 3 selected, deleting row 1 selects row 2, and
    // deleting the selected row leaves nothing selected.
    if (m_sel == index) m_sel = -1;
    else if (m_sel > index) --m_sel;
}

void FakeView::ComboReset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_combo.clear();
    m_sel = -1;
}

int FakeView::ComboCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int>(m_combo.size());
}

int FakeView::ComboSelection()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_sel;
}

void FakeView::ComboSelect(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // An index out of range clears the selection instead of keeping it.
    m_sel = index >= 0 && index < static_cast<int>(m_combo.size()) ? index : -1;
}

void FakeView::CreateProgress(DEVICEINFO& record, int row)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Bars are keyed by the record's address and start with the range 0 to 100; a second create
    // for the same record starts it afresh.
    m_bars[&record] = FakeBar{row, 0, 100, 0, {}};
}

void FakeView::DestroyProgress(DEVICEINFO& record)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_bars.erase(&record);
}

void FakeView::SetProgressRange(DEVICEINFO& record, int lower, int upper)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Range and position changes for a record without a bar are ignored.
    if (auto it = m_bars.find(&record); it != m_bars.end()) {
        it->second.lower = lower;
        it->second.upper = upper;
    }
}

void FakeView::SetProgressPos(DEVICEINFO& record, int position)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (auto it = m_bars.find(&record); it != m_bars.end()) {
        it->second.pos = position;
        // Every position set is kept, so tests can check how the bar moved and not just where it
        // ended.
        it->second.positions.push_back(position);
    }
}

void FakeView::ForgetRecord(const DEVICEINFO* record)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_bars.erase(record);
    }
    // The count rises even when the record had no bar.
    ++m_disposed;
}

void FakeView::Select(int row)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_rows.at(row).selected = true;
}

std::vector<FakeRow> FakeView::Rows()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_rows;
}

std::vector<std::string> FakeView::Combo()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_combo;
}

bool FakeView::HasBar(const DEVICEINFO* record)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_bars.count(record) != 0;
}

FakeBar FakeView::Bar(const DEVICEINFO* record)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_bars.at(record);
}

}  // namespace dfutest
