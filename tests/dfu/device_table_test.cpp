// The device table: rebuild, arrival and removal, rows and combo entries, SPC rows, progress
// bars and records that outlive their listing while a worker holds them.
#include <algorithm>
#include <cstring>

#include "tests/support/engine_fixture.h"
#include "dfu/device_records.h"
#include "dfu/device_side.h"
#include "platform/ui/backend_hooks.h"
#include "platform/ui/prompter.h"
#include "platform/win/device_change_work.h"
#include "platform/win/thread.h"

namespace dfutest {
namespace {

class DeviceTable : public EngineFixture {
protected:
    // A broadcast as platform/win sends it.
    void Broadcast(WPARAM event, const std::string& path)
    {
        std::vector<BYTE> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + path.size() + 1, 0);
        auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer.data());
        b->dbcc_size = static_cast<DWORD>(buffer.size());
        b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        b->dbcc_classguid = GUID_CLASS_VTUSB_DFU;
        std::memcpy(b->dbcc_name, path.c_str(), path.size() + 1);
        EXPECT_TRUE(table.OnDeviceChange(static_cast<UINT>(event), reinterpret_cast<DWORD_PTR>(b)));
    }
    // An arrival and the device queries it starts.
    void Arrive(const std::string& path)
    {
        Broadcast(DBT_DEVICEARRIVAL, path);
        table.WaitArrivalQueries();
    }
    static std::string Upper(std::string s)
    {
        for (auto& c : s) c = static_cast<char>(toupper(c));
        return s;
    }
};

TEST_F(DeviceTable, RebuildListsEachDeviceAndCountsThem)
{
    EXPECT_TRUE(table.RefreshDeviceList());
    EXPECT_TRUE(panel.Trace().empty());  // no device: nothing traced
    EXPECT_EQ(state.m_bDfuDeviceArrived, 0);

    FakeDevice a;
    a.path = "\\\\?\\a";
    a.name = "PDO-A";
    a.interfaceString = "Pelling BSP v09";
    Plug(a);
    EXPECT_TRUE(table.RefreshDeviceList());
    EXPECT_EQ(panel.Trace().back(), "1 device connected");
    const auto rows = view.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[0], "Pelling BSP v09 is functional (PDO-A)");
    EXPECT_EQ(rows[0].cells[1], "DFU");
    EXPECT_EQ(rows[0].cells[2], "0xa5c");
    EXPECT_EQ(rows[0].cells[3], "0x304");
    EXPECT_EQ(rows[0].cells[4], "3");
    EXPECT_EQ(view.Combo(), std::vector<std::string>{"Pelling BSP v09 is functional (PDO-A)"});
    EXPECT_EQ(view.ComboSelection(), 0);
    EXPECT_EQ(panel.Field("detach"), "1000");  // the device's wDetachTimeOut
    EXPECT_EQ(view.Bar(rows[0].record).pos, 0);
    // A device the rebuild lists (the one attached at start) counts as arrived.
    EXPECT_EQ(state.m_bDfuDeviceArrived, 1);

    FakeDevice b;
    b.path = "\\\\?\\b";
    b.dd.idProduct = 0x0308;
    Plug(b);
    EXPECT_TRUE(table.RefreshDeviceList());
    EXPECT_EQ(panel.Trace().back(), "2 devices connected");
    EXPECT_EQ(view.RowText(1, 1), "RUN");
}

// Interface strings and serial numbers arrive whole up to 50 characters.
TEST_F(DeviceTable, StringsArriveUpToFiftyCharacters)
{
    const std::string fifty = "Pelling RUN vPEL APP 5.10 with a long build tag.x!";
    ASSERT_EQ(fifty.size(), 50u);
    struct Case {
        std::string interfaceString, serial;
        std::string shownInterface, shownSerial;
    } cases[] = {
        {"Pelling RUN vPEL APP 5.10", "SIM0000000000000000000000000001", "Pelling RUN vPEL APP 5.10",
         "SIM0000000000000000000000000001"},
        {fifty, "SIM0000000000000000000000000002", fifty, "SIM0000000000000000000000000002"},
        {fifty + "tail", std::string(60, 'S'), fifty, std::string(50, 'S')},
    };
    int n = 0;
    for (const auto& c : cases) {
        FakeDevice d;
        d.path = "\\\\?\\long#" + std::to_string(++n);
        d.interfaceString = c.interfaceString;
        d.serialNumber = c.serial;
        Plug(d);
    }
    ASSERT_TRUE(table.RefreshDeviceList());
    ASSERT_EQ(view.RowCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Record(i)->m_strInterface, cases[i].shownInterface.c_str());
        EXPECT_EQ(Record(i)->m_strSerial, cases[i].shownSerial.c_str());
    }
}

TEST_F(DeviceTable, DevicesWhoseQueriesFailAreDroppedWithTheirMessage)
{
    FakeDevice a;
    a.path = "\\\\?\\a";
    a.name = "PDO-A";
    a.stall["DFUDESC"] = 1;
    Plug(a);
    FakeDevice b;
    b.path = "\\\\?\\b";
    b.name = "PDO-B";
    b.stall["STRING"] = 2;
    Plug(b);
    FakeDevice c;
    c.path = "\\\\?\\c";
    c.present = false;
    Plug(c);
    EXPECT_TRUE(table.RefreshDeviceList());
    // The devices are asked side by side: each device's own boxes keep their order, and the
    // selection's box comes once every device has answered.
    std::vector<std::string> texts;
    for (const auto& p : panel.Prompts()) texts.push_back(p.text);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts.back(), "Invalid device selection");
    const auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
    EXPECT_LT(at("Command Get DFU Descriptors Stalled."), at("Failed to query DFU descriptors for device PDO-A"));
    EXPECT_LT(at("Failed to query DFU descriptors for device PDO-A"), 4);
    EXPECT_LT(at("Failed to query string descriptor for device PDO-B"), 4);
    EXPECT_LT(at("Device Not Present"), 4);
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_TRUE(table.ListedRecords().empty());
    EXPECT_EQ(driver.OpenHandles(), 0);
}

TEST_F(DeviceTable, ATableThatShowsNoInterfaceStringsAsksForNone)
{
    table.ReadInterfaceStrings(false);
    FakeDevice a;
    a.path = "\\\\?\\a";
    a.name = "PDO-A";
    a.interfaceString = "Pelling BSP v09";
    a.stall["STRING"] = 2;  // would drop the device from a table that reads the string
    Plug(a);
    EXPECT_TRUE(table.RefreshDeviceList());
    EXPECT_TRUE(driver.Log(a.path, "STRING").empty());
    EXPECT_EQ(driver.Log(a.path, "DEVICEDESC").size(), 1u);
    EXPECT_EQ(driver.Log(a.path, "DFUDESC").size(), 1u);
    const auto records = table.ListedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->m_strInterface, "");
    EXPECT_EQ(view.RowText(0, 1), "DFU");
    EXPECT_EQ(panel.Trace().back(), "1 device connected");
    EXPECT_TRUE(panel.Prompts().empty());
    EXPECT_EQ(driver.OpenHandles(), 0);
}

TEST_F(DeviceTable, ArrivalAndRemovalFollowTheBroadcasts)
{
    FakeDevice a;
    a.path = "\\\\?\\USB#VID_0A5C&PID_0304#A";  // broadcasts arrive lower-cased
    Plug(a);
    Arrive(a.path);
    ASSERT_EQ(view.RowCount(), 1);
    EXPECT_EQ(view.ComboSelection(), 0);
    EXPECT_EQ(state.m_bDfuDeviceArrived, 1);
    DEVICEINFO* first = Record(0);
    EXPECT_EQ(first->m_strPath, a.path.c_str());
    EXPECT_TRUE(view.HasBar(first));

    // A second arrival for a listed path lists it afresh.
    Arrive(a.path);
    ASSERT_EQ(view.RowCount(), 1);
    EXPECT_EQ(view.Combo().size(), 1u);
    EXPECT_EQ(view.Disposed(), 1);

    Broadcast(DBT_DEVICEREMOVECOMPLETE, a.path);
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_TRUE(view.Combo().empty());
    EXPECT_EQ(view.Disposed(), 2);
    EXPECT_TRUE(table.ListedRecords().empty());

    // An arrival that cannot be found in the interface list.
    Arrive("\\\\?\\nowhere");
    EXPECT_TRUE(panel.Traced("No Device Found."));
    EXPECT_EQ(panel.Prompts().back().text, "Failed to query list of devices from registery");
}

// The rebuild on show must not hold the window thread while printers answer (a tenth of a second
// each for the string probe): on the window thread it returns at once, and the rows, the
// selection and the count line follow the answers, in enumeration order.
TEST_F(DeviceTable, RebuildOnTheWindowThreadLeavesTheQueriesToWorkers)
{
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    FakeDevice a;
    a.path = "\\?\a";
    a.interfaceString = "First";
    a.onRequest = [gate](const Request& r) {
        if (r.op == "STRING") WaitForSingleObject(gate, INFINITE);
    };
    Plug(a);
    FakeDevice b;
    b.path = "\\?\b";
    b.interfaceString = "Second";
    Plug(b);
    view.viewThread = true;
    std::atomic<bool> returned{false};
    HANDLE rebuild = platform::StartThread([&] {
        EXPECT_TRUE(table.RefreshDeviceList());
        returned = true;
        return DWORD{0};
    });
    EXPECT_EQ(WaitReal(rebuild), WAIT_OBJECT_0) << "the rebuild waited for a printer's answer";
    EXPECT_TRUE(returned);
    EXPECT_EQ(view.RowCount(), 0);  // the first printer has not answered; the second waits its turn
    EXPECT_FALSE(panel.Traced("2 devices connected"));
    SetEvent(gate);
    table.WaitArrivalQueries();
    ASSERT_EQ(view.RowCount(), 2);
    EXPECT_NE(view.RowText(0, 0).Find("First"), -1);
    EXPECT_NE(view.RowText(1, 0).Find("Second"), -1);
    EXPECT_EQ(view.ComboSelection(), 0);
    EXPECT_EQ(panel.Trace().back(), "2 devices connected");
    CloseHandle(rebuild);
    CloseHandle(gate);
}

TEST_F(DeviceTable, ArrivalQueriesRunAfterTheBroadcastAndRowsKeepTheArrivalOrder)
{
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE secondAsked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    FakeDevice a;
    a.path = "\\\\?\\a";
    a.name = "PDO-A";
    a.interfaceString = "First";
    a.onRequest = [gate](const Request& r) {
        if (r.op == "STRING") WaitForSingleObject(gate, INFINITE);
    };
    FakeDevice b;
    b.path = "\\\\?\\b";
    b.name = "PDO-B";
    b.interfaceString = "Second";
    b.onRequest = [secondAsked](const Request& r) {
        if (r.op == "STRING") SetEvent(secondAsked);
    };
    Plug(a);
    Plug(b);
    const int pending = platform::PendingDeviceChangeWork();
    // Both broadcasts return while the first device still holds its string request.
    Broadcast(DBT_DEVICEARRIVAL, a.path);
    Broadcast(DBT_DEVICEARRIVAL, b.path);
    EXPECT_EQ(platform::PendingDeviceChangeWork(), pending + 2);
    ASSERT_EQ(WaitReal(secondAsked), WAIT_OBJECT_0);
    Sleep(static_cast<DWORD>(50 * platform::TimeScale()));  // room for the second answers to come back
    EXPECT_EQ(view.RowCount(), 0);  // the second row waits for the first
    EXPECT_EQ(state.m_bDfuDeviceArrived, 0);

    SetEvent(gate);
    table.WaitArrivalQueries();
    ASSERT_EQ(view.RowCount(), 2);
    EXPECT_EQ(view.Combo(), (std::vector<std::string>{"First is functional (PDO-A)", "Second is functional (PDO-B)"}));
    EXPECT_EQ(Record(0)->m_strPath, a.path.c_str());
    EXPECT_EQ(view.ComboSelection(), 0);
    EXPECT_EQ(state.m_bDfuDeviceArrived, 1);
    EXPECT_EQ(platform::PendingDeviceChangeWork(), pending);
    EXPECT_EQ(driver.OpenHandles(), 0);
    CloseHandle(gate);
    CloseHandle(secondAsked);
}

TEST_F(DeviceTable, DeviceLeavingWhileAskedIsDroppedAndTheChangeSettlesOnlyAfterItsQuery)
{
    platform::ui::SimulatorHooks bus;
    bus.settled = [] { return true; };  // every broadcast delivered
    platform::ui::RegisterSimulator(bus);
    struct Unregister {
        ~Unregister() { platform::ui::RegisterSimulator({}); }
    } unregister;
    const auto settled = [] { return platform::ui::RegisteredSimulator().settled(); };

    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    FakeDevice a;
    a.path = "\\\\?\\a";
    a.onRequest = [gate](const Request& r) {
        if (r.op == "STRING") WaitForSingleObject(gate, INFINITE);
    };
    Plug(a);
    ASSERT_TRUE(settled());
    Broadcast(DBT_DEVICEARRIVAL, a.path);
    EXPECT_FALSE(settled());
    Broadcast(DBT_DEVICEREMOVECOMPLETE, a.path);
    EXPECT_TRUE(table.ListedRecords().empty());
    EXPECT_FALSE(settled());  // its query is still out

    SetEvent(gate);
    table.WaitArrivalQueries();
    EXPECT_TRUE(settled());
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_TRUE(view.Combo().empty());
    EXPECT_TRUE(panel.Prompts().empty());
    EXPECT_EQ(view.Disposed(), 1);
    EXPECT_EQ(driver.OpenHandles(), 0);

    // The path is free again: the next arrival lists it.
    Arrive(a.path);
    EXPECT_EQ(view.RowCount(), 1);
    EXPECT_TRUE(settled());
    // Hooks handed out and registered again still ask the bus, not themselves.
    platform::ui::RegisterSimulator(platform::ui::RegisteredSimulator());
    EXPECT_TRUE(settled());
    CloseHandle(gate);
}

TEST_F(DeviceTable, SpcRowsStackAtTheTopAndDoNotShiftTheComboLookup)
{
    FakeDevice a;
    a.path = "\\\\?\\a";
    Plug(a);
    FakeDevice b;
    b.path = "\\\\?\\b";
    Plug(b);
    ASSERT_TRUE(table.RefreshDeviceList());
    DEVICEINFO* ra = Record(0);
    DEVICEINFO* rb = Record(1);
    const int barRowOfB = view.Bar(rb).createdAtRow;

    USB_DEVICE_DESCRIPTOR spc{18, 1, 0x200, 0, 0, 0, 64, 0x0A5C, 0x0203, 2, 1, 2, 3, 1};
    table.AddSpcDeviceRow(spc, "Tarrow 2009-12-18", true);
    table.AddSpcDeviceRow(spc, "Tarrow 2009-12-18", true);
    EXPECT_TRUE(panel.Traced("Adding SPC device: Tarrow 2009-12-18, RUN, 0xa5c, 0x203, 2"));
    ASSERT_EQ(view.RowCount(), 4);
    EXPECT_EQ(view.RowRecord(0), nullptr);
    EXPECT_EQ(view.RowText(0, 1), "RUN");
    EXPECT_EQ(view.Combo().size(), 2u);
    EXPECT_EQ(host.shown[ModelControl::DownloadAppOnly], true);  // a Tarrow in the Normal layout
    EXPECT_EQ(state.m_bEraseModel, 0);

    // Combo entry 1 is device b, however many SPC rows sit above it.
    view.ComboSelect(1);
    EXPECT_EQ(table.GetComboDevice(), rb);
    HANDLE h = INVALID_HANDLE_VALUE;
    ASSERT_EQ(requests.OpenSelectedDfuDevice(h), DFU_RESULT_OK);
    requests.CloseDfuDevice(h);
    EXPECT_FALSE(driver.Log(b.path, "DEVICEDESC").empty());
    // The bar stays where it was made.
    EXPECT_EQ(view.Bar(rb).createdAtRow, barRowOfB);

    // Selection skips SPC rows; reading it clears it.
    view.Select(0);
    view.Select(3);
    std::vector<DEVICEINFO*> list;
    ASSERT_TRUE(table.GetSelectedDevices(list));
    EXPECT_EQ(list, std::vector<DEVICEINFO*>{rb});
    EXPECT_TRUE(view.SelectedRows() == std::vector<int>{0});
    ASSERT_TRUE(table.GetSelectedDevices(list));  // only the SPC row is selected: every device
    EXPECT_EQ(list, (std::vector<DEVICEINFO*>{ra, rb}));

    // Removing b with SPC rows above it takes its own combo entry.
    Broadcast(DBT_DEVICEREMOVECOMPLETE, b.path);
    EXPECT_EQ(view.Combo().size(), 1u);
    EXPECT_EQ(table.ComboRecord(0), ra);

    table.RemoveSpcRows();
    ASSERT_EQ(view.RowCount(), 1);
    EXPECT_EQ(view.RowRecord(0), ra);
}

TEST_F(DeviceTable, RecordForgottenByARebuildStaysValidWhileHeld)
{
    FakeDevice a;
    a.path = "\\\\?\\a";
    Plug(a);
    ASSERT_TRUE(table.RefreshDeviceList());
    auto held = table.Hold(Record(0));
    ASSERT_TRUE(held);
    ASSERT_TRUE(table.RefreshDeviceList());
    EXPECT_NE(Record(0), held.get());     // a new record for the same device
    EXPECT_EQ(table.Hold(held.get()), held);  // the old one is still known
    EXPECT_EQ(view.Disposed(), 0);
    held->m_strName = "still here";
    held.reset();
    EXPECT_EQ(view.Disposed(), 1);  // the last holder let go
}

TEST(DeviceSide, ProductIdDecidesBeforeTheProtocol)
{
    struct Case {
        WORD pid;
        BYTE protocol;
        bool app, dfu;
    } cases[] = {
        {0x0408, 2, true, false}, {0x0203, 2, true, false}, {0x0404, 1, false, true}, {0x0204, 1, false, true},
        {0x0999, 1, true, false}, {0x0999, 2, false, true}, {0x0999, 0, false, false},
    };
    for (const auto& c : cases) {
        DEVICEINFO d;
        USB_DEVICE_DESCRIPTOR dd{};
        dd.idProduct = c.pid;
        SetDeviceDesc(d, dd);
        _DFU_DESCRIPTORS dfu{};
        dfu.InterfaceDescriptor.bInterfaceProtocol = c.protocol;
        SetDfuDesc(d, dfu);
        EXPECT_EQ(IsApplicationSideDevice(d), c.app) << std::hex << c.pid << " " << int(c.protocol);
        EXPECT_EQ(IsDfuSideDevice(d), c.dfu) << std::hex << c.pid << " " << int(c.protocol);
    }
}

}  // namespace
}  // namespace dfutest
