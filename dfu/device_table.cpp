#include "dfu/device_table.h"

#include <algorithm>
#include <cstring>

#include "dfu/device_records.h"
#include "contracts/dfu_ioctl.h"
#include "dfu/device_side.h"
#include "platform/win/device_change_work.h"
#include "platform/win/message_box.h"
#include "platform/win/devio/devio.h"
#include "dfu/printer_model.h"

namespace {

// The interface string and the serial number are read up to 50 characters. The library's length
// counts descriptor bytes: two header bytes, then two bytes a character.
constexpr USHORT kStringCharacters = 50;
constexpr USHORT kStringDescriptorBytes = 2 + 2 * kStringCharacters;
constexpr DWORD kPropertyBufferSize = 2048;
constexpr DWORD kNotificationFilterSize = 32;

CString Lower(CString s) { return s.MakeLower(); }

CString Hex(unsigned v)
{
    CString s;
    s.Format("0x%x", v);
    return s;
}

CString Dec(unsigned v)
{
    CString s;
    s.Format("%u", v);
    return s;
}

// The interface list of the DFU class, released on every way out.
class CInterfaceList {
public:
    CInterfaceList() : m_set(SetupDiGetClassDevsA(&GUID_CLASS_VTUSB_DFU, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    ~CInterfaceList()
    {
        if (Valid()) SetupDiDestroyDeviceInfoList(m_set);
    }
    CInterfaceList(const CInterfaceList&) = delete;
    CInterfaceList& operator=(const CInterfaceList&) = delete;
    bool Valid() const { return m_set != nullptr && m_set != INVALID_HANDLE_VALUE; }

    enum class Step { End, Ok, SkipAlloc, DetailFailed, DriverFailed, NameFailed };
    // Reads interface `index` into path and name.
    Step Read(DWORD index, CString& path, CString& name)
    {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(m_set, nullptr, &GUID_CLASS_VTUSB_DFU, index, &data)) return Step::End;
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailA(m_set, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return Step::SkipAlloc;
        std::vector<BYTE> buffer(required, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiGetDeviceInterfaceDetailA(m_set, &data, detail, required, nullptr, &info)) return Step::DetailFailed;
        std::vector<BYTE> driver(kPropertyBufferSize, 0), pdo(kPropertyBufferSize, 0);
        if (!SetupDiGetDeviceRegistryPropertyA(m_set, &info, SPDRP_DRIVER, nullptr, driver.data(), kPropertyBufferSize - 1, nullptr))
            return Step::DriverFailed;
        if (!SetupDiGetDeviceRegistryPropertyA(m_set, &info, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, nullptr, pdo.data(),
                                               kPropertyBufferSize - 1, nullptr))
            return Step::NameFailed;
        path = CString(detail->DevicePath);
        name = CString(reinterpret_cast<const char*>(pdo.data()));
        return Step::Ok;
    }

private:
    HDEVINFO m_set;
};

}  // namespace

CDeviceTable::CDeviceTable(EngineState& state, IPanel& panel, IDeviceListView& view, IDeviceTableHost& host,
                           CDfuRequests& requests)
    : m_state(state), m_panel(panel), m_view(view), m_host(host), m_req(requests)
{
    m_req.SetComboSource(this);
}

CDeviceTable::~CDeviceTable()
{
    EndArrivalQueries();
    m_req.SetComboSource(nullptr);
}

std::shared_ptr<DEVICEINFO> CDeviceTable::NewRecord(const CString& path, const CString& name)
{
    // The last share may go on any thread, a cancelled worker's unwinding included: it waits
    // for nobody, the view only drops the record's bar later.
    IDeviceListView* view = &m_view;
    std::shared_ptr<DEVICEINFO> record(new DEVICEINFO, [view](DEVICEINFO* d) {
        view->ForgetRecord(d);
        delete d;
    });
    record->m_strPath = path;
    record->m_strName = name;
    return record;
}

void CDeviceTable::Forget(std::shared_ptr<DEVICEINFO> record)
{
    std::erase_if(m_Forgotten, [](const auto& w) { return w.expired(); });
    if (record.use_count() > 1) m_Forgotten.push_back(record);
}

int CDeviceTable::StartDeviceMonitoring(HWND window)
{
    std::vector<BYTE> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + 4, 0);
    auto* filter = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer.data());
    filter->dbcc_size = kNotificationFilterSize;
    filter->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter->dbcc_classguid = GUID_CLASS_VTUSB_DFU;
    if (!RegisterDeviceNotificationA(window, filter, DEVICE_NOTIFY_WINDOW_HANDLE)) {
        CString text;
        text.Format("RegisterDeviceNotification failed: %d\n", static_cast<int>(GetLastError()));
        m_panel.Prompt(text, "Error", MB_OK);
        return 0;
    }
    return 1;
}

bool CDeviceTable::EnumerateDfuInterfaces()
{
    {
        platform::CsLock lock(m_state.lock);
        for (auto& [path, record] : m_Devices) Forget(record);
        m_Devices.clear();
    }
    CInterfaceList list;
    if (!list.Valid()) return false;
    for (DWORD index = 0;; ++index) {
        CString path, name;
        switch (list.Read(index, path, name)) {
        case CInterfaceList::Step::End: return true;
        case CInterfaceList::Step::SkipAlloc: continue;
        case CInterfaceList::Step::Ok: {
            platform::CsLock lock(m_state.lock);
            m_Devices[path] = NewRecord(path, name);
            break;
        }
        default: return false;
        }
    }
}

bool CDeviceTable::FindAndAddDfuInterface(const CString& path, DEVICEINFO*& entry)
{
    CInterfaceList list;
    if (!list.Valid()) {
        m_panel.AddTraceLine("SetupDiGetClassDevs returned an Invalid Handler.");
        return false;
    }
    for (DWORD index = 0;; ++index) {
        CString found, name;
        switch (list.Read(index, found, name)) {
        case CInterfaceList::Step::End: m_panel.AddTraceLine("No Device Found."); return false;
        case CInterfaceList::Step::SkipAlloc: continue;
        case CInterfaceList::Step::DetailFailed:
            m_panel.AddTraceLine("SetupDiGetDeviceInterfaceDetail returned an Invalid Handler.");
            return false;
        case CInterfaceList::Step::DriverFailed:
            m_panel.AddTraceLine("SetupDiGetDeviceRegistryProperty (one) returned an Invalid Handler.");
            return false;
        case CInterfaceList::Step::NameFailed:
            m_panel.AddTraceLine("SetupDiGetDeviceRegistryProperty (two) returned an Invalid Handler.");
            return false;
        case CInterfaceList::Step::Ok:
            if (Lower(found) == path) {
                auto record = NewRecord(found, name);
                entry = record.get();
                m_Devices[found] = std::move(record);
                return true;
            }
            break;
        }
    }
}

// Reads descriptors and the interface string of an opened-by-path device; messages as the
// rebuild and the arrival show them. Closes the device on every path.
bool CDeviceTable::QueryDevice(DEVICEINFO& device, CString& text)
{
    CDfuDeviceHandle h(m_req);
    if (m_req.OpenDfuDevice(device.m_strPath, h.Ref()) != DFU_RESULT_OK) {
        m_panel.Prompt("Device Not Present", "Error", MB_OK);
        return false;
    }
    USB_DEVICE_DESCRIPTOR dd{};
    if (m_req.DfuGetDeviceDescriptor(h.Get(), dd) != DFU_RESULT_OK) return false;
    SetDeviceDesc(device, dd);
    _DFU_DESCRIPTORS dfu{};
    CString msg;
    if (m_req.DfuGetDfuDescriptors(h.Get(), dfu) != DFU_RESULT_OK) {
        msg.Format("Failed to query DFU descriptors for device %s", device.m_strName.GetString());
        m_panel.Prompt(msg, "Error", MB_OK);
        return false;
    }
    SetDfuDesc(device, dfu);
    if (m_bReadInterfaceStrings) {
        char buffer[kStringCharacters + 1] = {};
        if (m_req.DfuGetStringDescriptor(h.Get(), dfu.InterfaceDescriptor.iInterface, buffer, kStringDescriptorBytes) !=
            DFU_RESULT_OK) {
            msg.Format("Failed to query string descriptor for device %s", device.m_strName.GetString());
            m_panel.Prompt(msg, "Error", MB_OK);
            return false;
        }
        device.m_strInterface = CString(buffer);
        // Scripts pick printers and the update history names them by this; a printer that has
        // none or does not answer is still listed. (A table that reads no strings is the command
        // line's, which reads the serial number itself.)
        if (dd.iSerialNumber != 0) {
            char serial[kStringCharacters + 1] = {};
            // The interface string's request woke the printer: a second probe and pause would add
            // 100 ms to every arrival for nothing.
            if (m_req.DfuGetFurtherStringDescriptor(h.Get(), dd.iSerialNumber, serial, kStringDescriptorBytes))
                device.m_strSerial = CString(serial);
        }
    }
    text.Format("%s is functional (%s)", device.m_strInterface.GetString(), device.m_strName.GetString());
    return true;
}

// The rebuild lists every present device at once and asks each for its descriptors on a worker,
// as an arrival does: with several printers attached the string probes alone would hold the
// window thread for a tenth of a second each. The rows show in enumeration order as the answers
// come in; the combo selection and the count line follow the last of them.
bool CDeviceTable::RefreshDeviceList()
{
    m_view.ComboReset();
    m_view.DeleteAllRows();
    if (!EnumerateDfuInterfaces()) {
        m_panel.Prompt("Failed to query list of devices (registery)", "Error", MB_OK);
        return false;
    }
    std::vector<std::shared_ptr<PendingArrival>> queued;
    {
        platform::CsLock lock(m_state.lock);
        if (m_Devices.empty()) return true;
        auto rebuild = std::make_shared<Rebuild>();
        rebuild->generation = ++m_nRebuildGeneration;
        rebuild->remaining = m_Devices.size();
        for (auto& [path, record] : m_Devices) {
            auto arrival = std::make_shared<PendingArrival>();
            arrival->record = record;
            arrival->rebuild = rebuild;
            m_Arrivals.push_back(arrival);
            queued.push_back(std::move(arrival));
        }
    }
    for (auto& arrival : queued) StartQueries(std::move(arrival));
    // A caller off the window thread gets the table whole; the window thread never waits here.
    if (!m_view.IsViewThread()) WaitArrivalQueries();
    return true;
}

// Window thread, engine's lock held: the last answer of a rebuild selects the first entry and says
// how many devices are listed; a later rebuild has made an earlier one's count moot.
void CDeviceTable::FinishRebuild(Rebuild& rebuild)
{
    if (--rebuild.remaining > 0 || rebuild.generation != m_nRebuildGeneration) return;
    const std::size_t listed = m_Devices.size();
    if (listed > 0) m_view.ComboSelect(0);
    OnDeviceSelChange();
    CString line;
    line.Format("%i device%s connected", static_cast<int>(listed), listed > 1 ? "s" : "");
    m_panel.AddTraceLine(line);
}

BOOL CDeviceTable::OnDeviceChange(UINT event, DWORD_PTR data)
{
    if (!data) return TRUE;
    const auto* hdr = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(data);
    if (hdr->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || !(hdr->dbcc_classguid == GUID_CLASS_VTUSB_DFU)) return TRUE;
    const CString path = Lower(CString(hdr->dbcc_name));
    if (event == DBT_DEVICEARRIVAL)
        OnDeviceArrival(path);
    else if (event == DBT_DEVICEREMOVECOMPLETE)
        OnDeviceRemoval(path);
    return TRUE;
}

// The worker's share of its arrival. The last share of a record may go with it; the record's
// disposal guards its own hand-over to the window thread against a cancellation in progress.
struct CDeviceTable::ArrivalJob {
    CDeviceTable* table;
    std::shared_ptr<PendingArrival> arrival;
};

void CDeviceTable::OnDeviceArrival(const CString& path)
{
    DEVICEINFO* entry = nullptr;
    bool listed = false;
    {
        platform::CsLock lock(m_state.lock);
        DEVICEINFO* existing = nullptr;
        if (FindDeviceRow(path, existing) >= 0) OnDeviceRemoval(path);  // the lock is re-entrant
        for (const auto& [key, record] : m_Devices)
            if (Lower(key) == path) {
                m_state.m_bDfuDeviceArrived = 1;
                return;
            }
        listed = FindAndAddDfuInterface(path, entry);
        if (!listed) m_state.m_bDfuDeviceArrived = 1;
    }
    if (!listed) {
        m_panel.Prompt("Failed to query list of devices from registery", "Error", MB_OK);
        return;
    }
    auto arrival = std::make_shared<PendingArrival>();
    {
        platform::CsLock lock(m_state.lock);
        arrival->record = m_Devices[entry->m_strPath];
        m_Arrivals.push_back(arrival);
    }
    StartQueries(std::move(arrival));
}

void CDeviceTable::StartQueries(std::shared_ptr<PendingArrival> arrival)
{
    auto* job = new ArrivalJob{this, std::move(arrival)};
    platform::BeginDeviceChangeWork();
    DWORD id = 0;
    // Without a worker the queries run here, as they must go somewhere.
    if (!m_ArrivalQueries.Start(&CDeviceTable::ArrivalQueryWorker, job, id)) ArrivalQueryWorker(job);
}

DWORD CDeviceTable::ArrivalQueryWorker(LPVOID parameter)
{
    std::unique_ptr<ArrivalJob> job(static_cast<ArrivalJob*>(parameter));
    CDeviceTable& table = *job->table;
    PendingArrival& arrival = *job->arrival;
    CString text;
    const bool answered = table.QueryDevice(*arrival.record, text);
    table.m_view.RunOnViewThread([&] {
        platform::CsLock lock(table.m_state.lock);
        arrival.answered = answered;
        arrival.text = text;
        arrival.done = true;
        table.ShowFinishedArrivals();
    });
    return 0;
}

// Window thread, engine's lock held: rows appear in the order their devices arrived.
void CDeviceTable::ShowFinishedArrivals()
{
    while (!m_Arrivals.empty() && m_Arrivals.front()->done) {
        const auto arrival = std::move(m_Arrivals.front());
        m_Arrivals.pop_front();
        ShowArrival(*arrival);
        platform::EndDeviceChangeWork();
    }
}

void CDeviceTable::ShowArrival(const PendingArrival& arrival)
{
    ShowAnswers(arrival);
    if (arrival.rebuild) FinishRebuild(*arrival.rebuild);
}

void CDeviceTable::ShowAnswers(const PendingArrival& arrival)
{
    // Set once the table shows the arrival, so whoever waits for the flag finds the row.
    if (!arrival.rebuild) m_state.m_bDfuDeviceArrived = 1;
    DEVICEINFO* entry = arrival.record.get();
    const auto it = m_Devices.find(entry->m_strPath);
    // The device left, or a rebuild listed it afresh, while it was being asked.
    if (it == m_Devices.end() || it->second != arrival.record) return;
    if (!arrival.answered) {
        m_Devices.erase(it);
        return;
    }
    const int index = m_view.ComboAdd(arrival.text);
    // A rebuild selects and reports once, after its last device (FinishRebuild).
    const bool arrived = !arrival.rebuild;
    if (arrived && m_view.ComboCount() == 1) m_view.ComboSelect(0);
    AddDfuDeviceRow(arrival.text, RowOfComboEntry(index), entry);
    // A printer listed by a rebuild (the one on show at start) has arrived as much as one
    // announced later: the update loop waits for this flag before its first download.
    if (!arrived) m_state.m_bDfuDeviceArrived = 1;
    if (arrived) OnDeviceSelChange();
}

// A device that leaves before its arrival shows is forgotten; its answers are dropped.
void CDeviceTable::DropPendingArrival(const CString& path)
{
    for (const auto& arrival : m_Arrivals) {
        if (Lower(arrival->record->m_strPath) != path) continue;
        const auto it = m_Devices.find(arrival->record->m_strPath);
        if (it != m_Devices.end() && it->second == arrival->record) m_Devices.erase(it);
    }
}

// The queries still running are cancelled and joined before the records they hold can go.
void CDeviceTable::EndArrivalQueries()
{
    m_ArrivalQueries.JoinAll();
    std::deque<std::shared_ptr<PendingArrival>> dropped;
    {
        platform::CsLock lock(m_state.lock);
        dropped.swap(m_Arrivals);
    }
    for (std::size_t i = 0; i < dropped.size(); ++i) platform::EndDeviceChangeWork();
}

void CDeviceTable::OnDeviceRemoval(const CString& path)
{
    platform::CsLock lock(m_state.lock);
    DEVICEINFO* device = nullptr;
    if (FindDeviceRow(path, device) < 0) {
        DropPendingArrival(Lower(path));
        return;
    }
    m_view.DestroyProgress(*device);
    device->m_bProgressShown = 0;
    if (device->m_hWorker)
        device->m_bRemovePending = 1;
    else
        RemoveDeviceRecordOnViewThread(device);
}

void CDeviceTable::RemoveDeviceRecord(DEVICEINFO* device)
{
    m_view.RunOnViewThread([&] {
        platform::CsLock lock(m_state.lock);
        RemoveDeviceRecordOnViewThread(device);
    });
}

void CDeviceTable::RemoveDeviceRecordOnViewThread(DEVICEINFO* device)
{
    // The caller holds a share or the table does; keep it alive until the rows are gone.
    auto keep = Hold(device);
    if (!keep) return;
    DEVICEINFO* found = nullptr;
    const int row = FindDeviceRow(Lower(device->m_strPath), found);
    if (row < 0 || found != device) return;
    int entry = 0;
    for (int r = 0; r < row; ++r)
        if (m_view.RowRecord(r)) ++entry;
    m_view.ComboDelete(entry);
    if (m_view.ComboCount() > 0) {
        if (m_view.ComboSelection() < 0) {
            m_view.ComboSelect(m_view.ComboCount() - 1);
            OnDeviceSelChange();
        }
    } else {
        m_view.ComboReset();
    }
    m_view.DestroyProgress(*device);
    m_view.DeleteRow(row);
    m_view.UpdateList();
    auto it = m_Devices.find(device->m_strPath);
    if (it != m_Devices.end() && it->second.get() == device) {
        Forget(std::move(it->second));
        m_Devices.erase(it);
    } else {
        m_panel.AddTraceLine("Failed to remove an entry from Map for: " + device->m_strName);
    }
}

int CDeviceTable::FindDeviceRow(const CString& path, DEVICEINFO*& device)
{
    // Broadcast paths arrive lower-cased; the table keeps them as enumerated.
    const CString wanted = Lower(path);
    const int rows = m_view.RowCount();
    for (int i = 0; i < rows; ++i) {
        DEVICEINFO* d = m_view.RowRecord(i);
        if (!d) continue;
        device = d;
        if (Lower(d->m_strPath) == wanted) return i;
    }
    return -1;
}

int CDeviceTable::RowOfComboEntry(int entry)
{
    if (entry < 0) return -1;
    const int rows = m_view.RowCount();
    int seen = 0;
    for (int i = 0; i < rows; ++i) {
        if (!m_view.RowRecord(i)) continue;
        if (seen++ == entry) return i;
    }
    return rows;  // one past the last record row: where a new entry's row goes
}

DeviceRowCells CDeviceTable::DfuRowCells(const CString& text, const DEVICEINFO& device)
{
    const auto dd = DeviceDescOf(device);
    return {text, IsDfuSideDevice(device) ? "DFU" : "RUN", Hex(dd.idVendor), Hex(dd.idProduct), Dec(dd.bcdDevice)};
}

void CDeviceTable::AddDfuDeviceRow(const CString& text, int index, DEVICEINFO* device)
{
    m_view.InsertRow(index, DfuRowCells(text, *device), device);
    const auto dd = DeviceDescOf(*device);
    const PrinterModel model = DetectPrinterModel(dd.idProduct, dd.bcdDevice);
    EngineState& st = m_state;
    if (model != PrinterModel::Tarrow) {
        m_host.ShowModelControl(ModelControl::DownloadAppOnly, false);
        if (st.m_bAdvanced) {
            m_host.ShowModelControl(ModelControl::FlashErase, true);
            m_host.ShowModelControl(ModelControl::EraseUserSettings, true);
        } else {
            m_host.ShowModelControl(ModelControl::EraseUserSettingsCheck, true);
            m_host.ShowModelControl(ModelControl::DornellFirmwareCheck, true);
            if (model == PrinterModel::Dornell) m_host.ShowModelControl(ModelControl::DornellFirmwareCheck, false);
        }
        st.m_bEraseModel = 1;
    } else {
        if (!st.m_bAdvanced) m_host.ShowModelControl(ModelControl::DownloadAppOnly, true);
        for (ModelControl c : {ModelControl::EraseUserSettingsCheck, ModelControl::FlashErase, ModelControl::EraseUserSettings,
                               ModelControl::DornellFirmwareCheck})
            m_host.ShowModelControl(c, false);
        st.m_bEraseModel = 0;
    }
    m_view.CreateProgress(*device, index);
    device->m_bProgressShown = 1;
    m_view.UpdateList();
    m_host.InvalidatePanel();
}

void CDeviceTable::AddSpcDeviceRow(const USB_DEVICE_DESCRIPTOR& desc, const CString& name, bool applicationMode)
{
    const PrinterModel model = DetectPrinterModel(desc.idProduct, desc.bcdDevice);
    const CString vid = Hex(desc.idVendor), pid = Hex(desc.idProduct), bcd = Dec(desc.bcdDevice);
    const char* mode = applicationMode ? "RUN" : "DFU";
    m_view.RunOnViewThread([&] {
        EngineState& st = m_state;
        if (model != PrinterModel::Tarrow) {
            m_host.ShowModelControl(ModelControl::DownloadAppOnly, false);
            st.m_bEraseModel = 1;
        } else {
            if (!st.m_bAdvanced) {
                m_host.ShowModelControl(ModelControl::DownloadAppOnly, true);
                m_host.ShowModelControl(ModelControl::EraseUserSettingsCheck, false);
                m_host.ShowModelControl(ModelControl::DornellFirmwareCheck, false);
            }
            st.m_bEraseModel = 0;
        }
        m_host.ApplyAdvancedMode(st.m_bAdvanced != 0);
        m_host.InvalidatePanel();
    });
    CString line;
    line.Format("Adding SPC device: %s, %s, %s, %s, %s", name.GetString(), mode, vid.GetString(), pid.GetString(),
                bcd.GetString());
    m_panel.AddTraceLine(line);
    m_view.RunOnViewThread([&] { m_view.InsertRow(0, {name, mode, vid, pid, bcd}, nullptr); });
}

void CDeviceTable::RemoveSpcRows()
{
    m_view.RunOnViewThread([&] {
        for (;;) {
            int row = -1;
            for (int i = 0, n = m_view.RowCount(); i < n && row < 0; ++i)
                if (!m_view.RowRecord(i)) row = i;
            if (row < 0) return;
            m_view.DeleteRow(row);
        }
    });
}

void CDeviceTable::OnDeviceSelChange()
{
    const int sel = m_view.ComboSelection();
    if (sel < 0) {
        m_panel.Prompt("Invalid device selection", "Error", MB_OK);
        return;
    }
    DEVICEINFO* device = ComboRecord(sel);
    if (!device) return;
    CString text;
    text.Format("%d", DfuDescOf(*device).DfuFunctionalDescriptor.wDetachTimeOut);
    m_panel.ShowField(PanelField::DetachTimeout, text);
}

void CDeviceTable::ForEachSelected(const std::function<void(DEVICEINFO*)>& take)
{
    m_view.RunOnViewThread([&] {
        bool any = false;
        for (int row : m_view.SelectedRows()) {
            if (DEVICEINFO* d = m_view.RowRecord(row)) {
                take(d);
                any = true;
                m_view.DeselectRow(row);
            }
        }
        if (!any)
            for (int i = 0, n = m_view.RowCount(); i < n; ++i)
                if (DEVICEINFO* d = m_view.RowRecord(i)) take(d);
    });
}

bool CDeviceTable::GetSelectedDevices(std::vector<DEVICEINFO*>& list)
{
    list.clear();
    ForEachSelected([&](DEVICEINFO* d) { list.push_back(d); });
    return true;
}

bool CDeviceTable::SayNoSelection(bool queried, bool empty, const char* noneSelected)
{
    if (!queried) {
        m_panel.Prompt("Failed to query the list of selected devices - Abort", nullptr, MB_OK);
        return false;
    }
    if (empty) {
        if (noneSelected) m_panel.Prompt(noneSelected, nullptr, MB_OK);
        return false;
    }
    return true;
}

bool CDeviceTable::SelectedDevicesOrSay(std::vector<DEVICEINFO*>& list, const char* noneSelected)
{
    const bool queried = GetSelectedDevices(list);
    return SayNoSelection(queried, list.empty(), noneSelected);
}

bool CDeviceTable::HeldSelectedDevicesOrSay(std::vector<std::shared_ptr<DEVICEINFO>>& list, const char* noneSelected)
{
    list.clear();
    ForEachSelected([&](DEVICEINFO* d) {
        if (auto held = Hold(d)) list.push_back(std::move(held));
    });
    return SayNoSelection(true, list.empty(), noneSelected);
}

bool CDeviceTable::IsListed(const DEVICEINFO& device)
{
    // By path: a rebuild lists a present device under a new record, and the held one still
    // reaches it.
    platform::CsLock lock(m_state.lock);
    return m_Devices.count(device.m_strPath) != 0;
}

DEVICEINFO* CDeviceTable::GetComboDevice()
{
    const int sel = ComboSelection();
    if (sel < 0) {
        m_panel.Prompt("Invalid device selection", "Error", MB_OK);
        return nullptr;
    }
    return ComboRecord(sel);
}

int CDeviceTable::ComboSelection()
{
    int sel = -1;
    m_view.RunOnViewThread([&] { sel = m_view.ComboSelection(); });
    return sel;
}

DEVICEINFO* CDeviceTable::ComboRecord(int index)
{
    DEVICEINFO* d = nullptr;
    m_view.RunOnViewThread([&] {
        const int row = RowOfComboEntry(index);
        if (row >= 0 && row < m_view.RowCount()) d = m_view.RowRecord(row);
    });
    return d;
}

void CDeviceTable::SetProgressRange(DEVICEINFO& device, int lower, int upper)
{
    if (device.m_bProgressShown) m_view.SetProgressRange(device, lower, upper);
}

void CDeviceTable::SetProgressPos(DEVICEINFO& device, int position)
{
    if (device.m_bProgressShown) m_view.SetProgressPos(device, position);
}

std::shared_ptr<DEVICEINFO> CDeviceTable::Hold(DEVICEINFO* device)
{
    if (!device) return nullptr;
    platform::CsLock lock(m_state.lock);
    for (const auto& [path, record] : m_Devices)
        if (record.get() == device) return record;
    for (const auto& weak : m_Forgotten)
        if (auto record = weak.lock(); record.get() == device) return record;
    return nullptr;
}

std::vector<std::shared_ptr<DEVICEINFO>> CDeviceTable::ListedRecords()
{
    platform::CsLock lock(m_state.lock);
    std::vector<std::shared_ptr<DEVICEINFO>> out;
    for (const auto& [path, record] : m_Devices) out.push_back(record);
    return out;
}

std::vector<std::shared_ptr<DEVICEINFO>> CDeviceTable::AnsweredRecords()
{
    platform::CsLock lock(m_state.lock);
    std::vector<std::shared_ptr<DEVICEINFO>> out;
    for (const auto& [path, record] : m_Devices) {
        const bool querying = std::any_of(m_Arrivals.begin(), m_Arrivals.end(),
                                          [&](const auto& a) { return a->record == record && !a->done; });
        if (!querying) out.push_back(record);
    }
    return out;
}

void CDeviceTable::Destroy(const std::function<void(DEVICEINFO&)>& endWorker, const std::function<void()>& joinWorkers)
{
    EndArrivalQueries();
    std::vector<std::shared_ptr<DEVICEINFO>> kept = ListedRecords();
    for (const auto& weak : m_Forgotten)
        if (auto record = weak.lock()) kept.push_back(std::move(record));
    for (auto& record : kept)
        if (record->m_hWorker) endWorker(*record);
    if (joinWorkers) joinWorkers();
    m_view.ComboReset();
    m_view.DeleteAllRows();
    {
        platform::CsLock lock(m_state.lock);
        m_Devices.clear();
        m_Forgotten.clear();
    }
    kept.clear();
}
