// The plug-and-play manager with a minimal bus and a recording function driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/win/devio/devio.h"
#include "platform/win/message.h"

namespace {

// Interface class the function driver registers; the broadcast filter and the device path check
// both use it.
constexpr GUID kTestInterface = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// Each dispatch appends "<driver> <minor>" here, and tests compare the whole sequence; SetUp
// clears it.
std::vector<std::string> g_log;

// Minors not listed map to "OTHER", so an unexpected request still shows up in a log comparison.
const char* MinorName(UCHAR minor)
{
    switch (minor) {
    case IRP_MN_START_DEVICE: return "START";
    case IRP_MN_QUERY_CAPABILITIES: return "QUERY_CAPABILITIES";
    case IRP_MN_SURPRISE_REMOVAL: return "SURPRISE_REMOVAL";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "QUERY_REMOVE";
    case IRP_MN_REMOVE_DEVICE: return "REMOVE";
    case IRP_MN_QUERY_STOP_DEVICE: return "QUERY_STOP";
    case IRP_MN_STOP_DEVICE: return "STOP";
    default: return "OTHER";
    }
}

// The bus: completes every PnP request of its PDOs.
NTSTATUS BusPnp(PDEVICE_OBJECT, PIRP irp)
{
    // The bus sits at the bottom of the stack: it completes each request itself and forwards
    // nothing.
    g_log.push_back(std::string("bus ") + MinorName(IoGetCurrentIrpStackLocation(irp)->MinorFunction));
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}
NTSTATUS BusEntry(PDRIVER_OBJECT d, PUNICODE_STRING)
{
    d->MajorFunction[IRP_MJ_PNP] = BusPnp;
    return STATUS_SUCCESS;
}

// A function driver in the shape of the real ones: extension holds the lower device and link.
struct FnExtension {
    PDEVICE_OBJECT lower;
    UNICODE_STRING link;
};
// The interface is registered on the PDO before the FDO is attached, and the initializing flag is
// cleared last. A failing IoCreateDevice returns its status before anything else is touched.
NTSTATUS FnAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    g_log.push_back("fn AddDevice");
    PDEVICE_OBJECT fdo;
    NTSTATUS s = IoCreateDevice(driver, sizeof(FnExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s)) return s;
    auto* x = static_cast<FnExtension*>(fdo->DeviceExtension);
    EXPECT_EQ(x->lower, nullptr) << "extension starts zeroed";
    EXPECT_EQ(IoRegisterDeviceInterface(pdo, &kTestInterface, nullptr, &x->link), STATUS_SUCCESS);
    x->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
// Keeps the IRP with FnPnp once the lower driver completes it; the event lets FnPnp wait when the
// call pended.
NTSTATUS FnCompletion(PDEVICE_OBJECT, PIRP, PVOID event)
{
    KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
NTSTATUS FnPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    auto* x = static_cast<FnExtension*>(fdo->DeviceExtension);
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    g_log.push_back(std::string("fn ") + MinorName(minor));
    // Start goes down first and the interface is enabled only after the bus has started, which is
    // why the log shows "fn START" before "bus START".
    if (minor == IRP_MN_START_DEVICE) {
        KEVENT e;
        KeInitializeEvent(&e, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, FnCompletion, &e, TRUE, TRUE, TRUE);
        // The wait is needed only on STATUS_PENDING; otherwise FnCompletion has already run.
        if (IoCallDriver(x->lower, irp) == STATUS_PENDING) KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
        IoSetDeviceInterfaceState(&x->link, TRUE);
        // Completed again because FnCompletion stopped the first completion at this location.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    // The lower pointer is copied out before IoDeleteDevice, since the extension goes with the
    // device object; the request is then passed down through that saved pointer.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoSetDeviceInterfaceState(&x->link, FALSE);
        RtlFreeUnicodeString(&x->link);
        PDEVICE_OBJECT lower = x->lower;
        IoDetachDevice(lower);
        IoDeleteDevice(fdo);
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(lower, irp);
    }
    // Any other minor is passed down unchanged, so the bus logs it right after this driver.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(x->lower, irp);
}
NTSTATUS FnEntry(PDRIVER_OBJECT d, PUNICODE_STRING)
{
    g_log.push_back("fn DriverEntry");
    d->MajorFunction[IRP_MJ_PNP] = FnPnp;
    // With AddDevice set, the PnP manager calls FnAddDevice for each child it matches to this
    // driver.
    d->DriverExtension->AddDevice = FnAddDevice;
    return STATUS_SUCCESS;
}

class PnpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // FnEntry is registered under a module name, and the row for interface class 0xEE points
        // to it. The 0xED row names a module that is never registered, which
        // ChildWithoutADriverStaysWithoutOne relies on.
        platform::kernel::RegisterBuiltinDriver("fake-fn.so", FnEntry);
        platform::kernel::AddDriverMatch({0xEE, -1, -1, "fake-fn.so"});
        platform::kernel::AddDriverMatch({0xED, -1, -1, "no-such-driver.so"});
        s_bus = platform::kernel::CreateDriverObject(u"\\Driver\\fakebus", BusEntry);
    }
    void SetUp() override { g_log.clear(); }

    // PDOs belong to the fake bus, so every PnP request reaching the bottom of a child's stack
    // lands in BusPnp.
    PDEVICE_OBJECT NewPdo(const char16_t* name)
    {
        PDEVICE_OBJECT pdo = nullptr;
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, name);
        EXPECT_EQ(IoCreateDevice(s_bus, 0, &n, FILE_DEVICE_USB, 0, FALSE, &pdo), STATUS_SUCCESS);
        pdo->Flags &= ~DO_DEVICE_INITIALIZING;
        return pdo;
    }
    // The fixed identity shows up in the outputs checked later: vendor 0x0ABC, product 0x0102 and
    // revision 0x0200 give "USB\\VID_0ABC&PID_0102&REV_0200" as the hardware ID and
    // "usb#vid_0abc&pid_0102#" in the interface path.
    static platform::kernel::ChildIdentity Identity(UCHAR cls, const char* location)
    {
        platform::kernel::ChildIdentity id;
        id.idVendor = 0x0ABC;
        id.idProduct = 0x0102;
        id.bcdDevice = 0x0200;
        id.interfaceClass = cls;
        id.location = location;
        return id;
    }
    static PDRIVER_OBJECT s_bus;
};
PDRIVER_OBJECT PnpTest::s_bus;

TEST_F(PnpTest, DriverTablePicksTheFunctionDriverByInterfaceClass)
{
    struct Row {
        int cls, subclass;
        const char* module;
    } rows[] = {{0xFE, 0x01, "vt-usb.so"}, {0xFE, 0x02, ""}, {0xFF, 0x00, "qrnusb.so"}, {0x03, 0x00, ""}};
    for (const auto& row : rows) {
        platform::kernel::ChildIdentity id;
        id.interfaceClass = static_cast<UCHAR>(row.cls);
        id.interfaceSubClass = static_cast<UCHAR>(row.subclass);
        EXPECT_EQ(platform::kernel::MatchDriver(id), row.module) << row.cls << "/" << row.subclass;
    }
}

TEST_F(PnpTest, ArrivalAndUnplugSendTheRequestsInTheRealOrder)
{
    PDEVICE_OBJECT pdo = NewPdo(u"\\Device\\FAKEPDO-1");
    // Arrival loads the driver if needed, then calls AddDevice, START and QUERY_CAPABILITIES in
    // that order. ReportChildGone then sends SURPRISE_REMOVAL followed by REMOVE, with no query.
    EXPECT_EQ(platform::kernel::ReportChildArrived(pdo, Identity(0xEE, "Port_#0001")), STATUS_SUCCESS);
    platform::kernel::ReportChildGone(pdo);
    std::vector<std::string> expected = {
        "fn DriverEntry", "fn AddDevice", "fn START", "bus START", "fn QUERY_CAPABILITIES", "bus QUERY_CAPABILITIES",
        "fn SURPRISE_REMOVAL", "bus SURPRISE_REMOVAL", "fn REMOVE", "bus REMOVE"};
    // DriverEntry runs once per process: drop it if an earlier test loaded the driver.
    if (g_log.front() != expected.front()) expected.erase(expected.begin());
    EXPECT_EQ(g_log, expected);
    // FnPnp's REMOVE handling detached the FDO, so nothing remains above the PDO.
    EXPECT_EQ(pdo->AttachedDevice, nullptr) << "the function driver detached";
    IoDeleteDevice(pdo);

    g_log.clear();
    // A second child at the same location: the log must not show DriverEntry again.
    PDEVICE_OBJECT again = NewPdo(u"\\Device\\FAKEPDO-2");
    platform::kernel::ReportChildArrived(again, Identity(0xEE, "Port_#0001"));
    // ReportChildRemoved asks QUERY_REMOVE before REMOVE, unlike ReportChildGone.
    platform::kernel::ReportChildRemoved(again);
    EXPECT_EQ(g_log, (std::vector<std::string>{"fn AddDevice", "fn START", "bus START", "fn QUERY_CAPABILITIES",
                                                "bus QUERY_CAPABILITIES", "fn QUERY_REMOVE", "bus QUERY_REMOVE",
                                                "fn REMOVE", "bus REMOVE"}))
        << "the driver is loaded once; an orderly removal queries first";
    IoDeleteDevice(again);
}

TEST_F(PnpTest, ChildWithoutADriverStaysWithoutOne)
{
    // Both classes must end the same way: no FDO attached, and the bus alone sees the removal
    // requests.
    for (UCHAR cls : {UCHAR{0x03}, UCHAR{0xED}}) {  // no table row; a row whose module does not load
        g_log.clear();
        PDEVICE_OBJECT pdo = NewPdo(u"\\Device\\FAKEPDO-LONE");
        EXPECT_EQ(platform::kernel::ReportChildArrived(pdo, Identity(cls, "Port_#0003")), STATUS_SUCCESS);
        EXPECT_EQ(pdo->AttachedDevice, nullptr);
        // A child with no driver still has an instance path.
        EXPECT_FALSE(platform::kernel::ChildInstancePath(pdo).empty()) << "the child is still known";
        platform::kernel::ReportChildGone(pdo);
        EXPECT_EQ(g_log, (std::vector<std::string>{"bus SURPRISE_REMOVAL", "bus REMOVE"}));
        IoDeleteDevice(pdo);
    }
}

TEST_F(PnpTest, EnabledInterfaceIsListedWithPropertiesAndBroadcast)
{
    struct Seen {
        WPARAM event;
        std::string name;
    };
    std::vector<Seen> seen;
    // Records the event code and the interface name of each WM_DEVICECHANGE the window receives.
    HWND window = platform::CreateMessageWindow([&](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == WM_DEVICECHANGE) {
            auto* r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(l);
            EXPECT_EQ(r->dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
            seen.push_back({w, r->dbcc_name});
        }
        return 0;
    });
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The filter is keyed on kTestInterface, so only this interface's arrivals and removals reach
    // the window.
    filter.dbcc_classguid = kTestInterface;
    HDEVNOTIFY notify = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notify, nullptr);

    PDEVICE_OBJECT pdo = NewPdo(u"\\Device\\FAKEPDO-7");
    ASSERT_EQ(platform::kernel::ReportChildArrived(pdo, Identity(0xEE, "Port_#0007")), STATUS_SUCCESS);
    // Exactly one present interface is expected: the one FnPnp enabled during START.
    auto present = platform::PresentDeviceInterfaces(kTestInterface);
    ASSERT_EQ(present.size(), 1u);
    const std::string path = present[0].path;
    EXPECT_EQ(path.rfind("\\\\?\\usb#vid_0abc&pid_0102#", 0), 0u) << path;
    // The interface GUID appears in braces and lowercase at the end of the path.
    EXPECT_NE(path.find("#{1234abcd-1111-2222-0102-030405060708}"), std::string::npos) << path;
    auto text = [&](DWORD property) {
        const auto& v = present[0].properties.at(property);
        return std::string(reinterpret_cast<const char*>(v.data()));
    };
    EXPECT_EQ(text(SPDRP_PHYSICAL_DEVICE_OBJECT_NAME), "\\Device\\FAKEPDO-7");
    // Only non-empty is checked for the driver key; its exact form is not fixed here.
    EXPECT_FALSE(text(SPDRP_DRIVER).empty());
    EXPECT_EQ(text(SPDRP_HARDWAREID), "USB\\VID_0ABC&PID_0102&REV_0200");

    // The interface path opens the top of the child's stack (this driver has no create routine).
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION) << "the create reached the function driver";

    platform::kernel::ReportChildGone(pdo);
    // The surprise removal disabled the interface, so it is no longer listed.
    EXPECT_TRUE(platform::PresentDeviceInterfaces(kTestInterface).empty());
    // One arrival and one removal, both carrying the same path that PresentDeviceInterfaces
    // returned.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, DBT_DEVICEARRIVAL);
    EXPECT_EQ(seen[1].event, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(seen[0].name, path);
    EXPECT_EQ(seen[1].name, path);
    UnregisterDeviceNotification(notify);
    DestroyWindow(window);
    IoDeleteDevice(pdo);
}

}  // namespace
