// vt-usb's device life: digits and links, the device count, start failures, removal while
// requests run, and what start captures from unusual configurations.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/kernel/names.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/message.h"
#include "tests/drivers/dfu_fixture.h"

namespace {

// The link name is built by appending the single character '0' + digit, so only digits 0 to 9 can
// be checked. A link counts only when it resolves to the device name with the same digit: digit 3
// needs \DosDevices\vtift-3 to point at \Device\vtift-3.
bool LinkExists(int digit)
{
    std::u16string link = u"\\DosDevices\\vtift-";
    link += static_cast<char16_t>(u'0' + digit);
    std::u16string target = platform::kernel::SymbolicLinkTarget(link);
    std::u16string expected = u"\\Device\\vtift-";
    expected += static_cast<char16_t>(u'0' + digit);
    return !target.empty() && target == expected;
}

// Opens the printer's interface and asks the driver for its device count, a single byte. count
// starts at 0xFF, so a call that writes nothing reads back as 255 rather than a believable count.
// The handle is closed before the value is returned.
int DeviceCount(const fake::Printer& p)
{
    HANDLE h = fake::OpenDfu(p.path);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    UCHAR count = 0xFF;
    DWORD n;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_DFU_GET_DEVICE_COUNT, nullptr, 0, &count, 1, &n, nullptr));
    CloseHandle(h);
    return count;
}

// Each new printer takes the lowest free digit. a gets 0 and b gets 1. Once a is unplugged, c
// takes 0 again rather than 2. The count goes 2, 1, 2 and is read through whichever printer is
// still present.
TEST(VtUsbLifecycle, DigitsAreTheFirstFreeAndTheDeviceCountFollowsAddAndRemoval)
{
    fake::Printer a, b, c;
    for (auto* p : {&a, &b, &c}) fake::StandardDevice(p->device);
    fake::Plug(a, "Port_#0001");
    fake::Plug(b, "Port_#0002");
    EXPECT_TRUE(LinkExists(0));
    EXPECT_TRUE(LinkExists(1));
    EXPECT_EQ(DeviceCount(a), 2);
    EXPECT_EQ(DeviceCount(b), 2);
    fake::Unplug(a);
    EXPECT_FALSE(LinkExists(0));
    EXPECT_EQ(DeviceCount(b), 1);
    fake::Plug(c, "Port_#0003");
    EXPECT_TRUE(LinkExists(0)) << "the third printer reuses digit 0";
    EXPECT_EQ(DeviceCount(c), 2);
    fake::Unplug(b);
    fake::Unplug(c);
    // After the last unplug, none of the eight digits 0 to 7 may keep a link.
    for (int d = 0; d < 8; ++d) EXPECT_FALSE(LinkExists(d));
}

// Eight printers use up the digits 0 to 7, so the ninth must fail in AddDevice. It must leave no
// device object attached to its physical device object and no interface path.
TEST(VtUsbLifecycle, NinthPrinterFailsAddDeviceAndLeavesNothingBehind)
{
    std::array<fake::Printer, 9> printers;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        fake::StandardDevice(printers[i].device);
        // i + 1 runs from 1 to 9, so each port name keeps its four-digit form, "Port_#0001" to
        // "Port_#0009".
        fake::Plug(printers[i], ("Port_#000" + std::to_string(i + 1)).c_str());
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(printers[i].arrival, STATUS_SUCCESS) << i;
    EXPECT_FALSE(NT_SUCCESS(printers[8].arrival));
    EXPECT_EQ(printers[8].pdo->AttachedDevice, nullptr) << "no device object left on the ninth";
    EXPECT_TRUE(printers[8].path.empty());
    // The count is read through the first printer and must still be 8 after the ninth was refused.
    EXPECT_EQ(DeviceCount(printers[0]), 8);
    for (auto& p : printers) fake::Unplug(p);
}

// A stalled device descriptor makes start fail. The device object stays attached, but the
// interface is never enabled, so the stack can only be reached through its physical device
// object's name.
TEST(VtUsbLifecycle, CreateIsRefusedWhenStartFailed)
{
    fake::Printer p;
    fake::StandardDevice(p.device);
    p.device.stallDeviceDescriptor = true;
    fake::Plug(p, "Port_#0004");
    EXPECT_FALSE(NT_SUCCESS(p.arrival));
    EXPECT_TRUE(p.path.empty()) << "the interface is enabled only by a successful start";
    ASSERT_NE(p.pdo->AttachedDevice, nullptr) << "the device object stays, not started";
    // Reach the stack by the physical device object's name.
    std::string path = "\\\\.\\GLOBALROOT" + fake::PdoName(p.pdo);
    // The error is cleared first so the check at 87 sees only what this open set. The create's
    // STATUS_UNSUCCESSFUL shows up in Win32 as ERROR_GEN_FAILURE.
    SetLastError(0);
    EXPECT_EQ(fake::OpenDfu(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE) << "STATUS_UNSUCCESSFUL from the create";
    fake::Unplug(p);
}

TEST(VtUsbLifecycle, RemovalWaitsForRequestsInProgressAndRefusesNewOnes)
{
    fake::Printer p;
    fake::StandardDevice(p.device);
    // blockRequest makes the fake device hold a GETSTATUS request until release is set. This gives
    // the test a request that stays in progress for as long as it needs.
    p.device.configuration = fake::DfuConfiguration(fake::kDfuInterface, true, 1);  // one pipe to abort
    p.device.inReplies[DFU_GETSTATUS] = {0, 0, 0, 0, 2, 0};
    p.device.blockRequest = DFU_GETSTATUS;
    fake::Plug(p, "Port_#0005");
    ASSERT_FALSE(p.path.empty());
    HANDLE h = fake::OpenDfu(p.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    BOOL slowResult = FALSE;
    std::thread slow([&] {
        DFUSTATUS s;
        DWORD n;
        slowResult = DeviceIoControl(h, IOCTL_DFU_GETSTATUS, nullptr, 0, &s, sizeof s, &n, nullptr);
    });
    // Removal starts only after the fake device reports that the GETSTATUS request has arrived and
    // is being held. Without this wait, the removal could run before any request was in progress.
    ASSERT_EQ(KeWaitForSingleObject(&p.device.blockedEntered, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);

    bool removed = false;
    std::thread remover([&] {
        // ReportChildGone returns only when the driver has finished removing the device. The
        // checks at 118 and 125 depend on removed still being false while the request is held.
        platform::kernel::ReportChildGone(p.pdo);
        removed = true;
    });
    // The pipe abort shows that removal has begun.
    ASSERT_EQ(KeWaitForSingleObject(&p.device.abortSeen, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(removed);
    // The wire length is recorded so the test can prove that the refused CLRSTATUS sent nothing to
    // the device.
    std::size_t wireBefore = p.device.wire.size();
    DWORD n;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DFU_CLRSTATUS, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "STATUS_DELETE_PENDING";
    EXPECT_EQ(p.device.wire.size(), wireBefore) << "nothing is sent once removal began";
    EXPECT_FALSE(removed) << "removal waits for the request in progress";

    // Releasing the held request lets the slow thread finish, and that lets the removal complete.
    // Both threads are joined before their results are checked.
    KeSetEvent(&p.device.release, 0, FALSE);
    slow.join();
    remover.join();
    EXPECT_TRUE(slowResult) << "the request in progress ran to its end";
    EXPECT_TRUE(removed);
    // After removal, requests on the old handle fail, but closing the handle still succeeds.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DFU_GETSTATE, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    // The child was reported gone rather than unplugged, so the test deletes the physical device
    // object itself and clears the pointer.
    IoDeleteDevice(p.pdo);
    p.pdo = nullptr;
}

TEST(VtUsbLifecycle, SurpriseRemovalTakesTheInterfaceOutOfTheListAndBroadcastsIt)
{
    // Notifications for the DFU interface class are registered before plugging, so both the
    // arrival and the removal broadcast are captured. Each one is recorded with its wParam and the
    // interface name.
    std::vector<std::pair<WPARAM, std::string>> seen;
    HWND window = platform::CreateMessageWindow([&](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == WM_DEVICECHANGE) seen.push_back({w, reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(l)->dbcc_name});
        return 0;
    });
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_CLASS_VTUSB_DFU;
    HDEVNOTIFY notify = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

    fake::Printer p;
    fake::StandardDevice(p.device);
    fake::Plug(p, "Port_#0006");
    ASSERT_FALSE(p.path.empty());
    // The path is copied before the removal, so the broadcasts can be compared against it
    // afterwards.
    const std::string path = p.path;
    platform::kernel::ReportChildGone(p.pdo);
    EXPECT_TRUE(fake::InterfacePathOf(p.pdo).empty());
    EXPECT_TRUE(platform::PresentDeviceInterfaces(GUID_CLASS_VTUSB_DFU).empty());
    // Exactly two broadcasts are expected: arrival, then remove-complete, both naming the same
    // interface path.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(DBT_DEVICEARRIVAL, path));
    EXPECT_EQ(seen[1], std::make_pair(DBT_DEVICEREMOVECOMPLETE, path));
    IoDeleteDevice(p.pdo);
    UnregisterDeviceNotification(notify);
    DestroyWindow(window);
}

// Without a functional descriptor, the descriptors request still returns all 20 bytes. The first
// nine are the interface descriptor, and bytes 9 to 19 must be zero.
TEST(VtUsbLifecycle, ConfigurationWithoutFunctionalDescriptorGivesZeroFunctionalFields)
{
    fake::Printer p;
    fake::StandardDevice(p.device);
    p.device.configuration = fake::DfuConfiguration(fake::kDfuInterface, false);
    fake::Plug(p, "Port_#0007");
    HANDLE h = fake::OpenDfu(p.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::array<UCHAR, 20> d;
    // The buffer is filled with 0xEE first, so zeros in it prove that the driver wrote them.
    d.fill(0xEE);
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DFU_GET_DFU_DESCRIPTORS, nullptr, 0, d.data(), 20, &n, nullptr));
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(std::vector<UCHAR>(d.begin(), d.begin() + 9),
              (std::vector<UCHAR>{9, 4, fake::kDfuInterface, 0, 0, 0xFE, 0x01, 0x02, 4}));
    for (int i = 9; i < 20; ++i) EXPECT_EQ(d[i], 0) << "byte " << i;
    CloseHandle(h);
    fake::Unplug(p);
}

// The configuration is 300 bytes long. The driver first reads 255 bytes, learns the full length
// from them, and then reads all 300 bytes before it finds the interface descriptor.
TEST(VtUsbLifecycle, LargeConfigurationIsReadTwiceForTheInterfaceDescriptor)
{
    fake::Printer p;
    fake::StandardDevice(p.device);
    p.device.configuration = fake::DfuConfiguration(fake::kDfuInterface, true, 0, 300);
    ASSERT_EQ(p.device.configuration.size(), 300u);
    fake::Plug(p, "Port_#0008");
    ASSERT_EQ(p.arrival, STATUS_SUCCESS);
    HANDLE h = fake::OpenDfu(p.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Records are cleared after the open, so descriptorReads holds only the reads made for the
    // interface-descriptor request.
    p.device.ClearRecords();
    UCHAR out[10] = {};
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DFU_GET_INTERFACE_DESCRIPTOR, nullptr, 0, out, sizeof out, &n, nullptr));
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(out[2], fake::kDfuInterface);
    EXPECT_EQ(p.device.descriptorReads,
              (std::vector<std::pair<UCHAR, ULONG>>{{USB_CONFIGURATION_DESCRIPTOR_TYPE, 255}, {USB_CONFIGURATION_DESCRIPTOR_TYPE, 300}}));
    // wTransferSize still came from the functional descriptor behind the interface.
    std::array<UCHAR, 20> d{};
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DFU_GET_DFU_DESCRIPTORS, nullptr, 0, d.data(), 20, &n, nullptr));
    // Bytes 16 and 17 are read little-endian: 0x00, 0x10 gives 4096.
    EXPECT_EQ(d[16] | d[17] << 8, 4096);
    CloseHandle(h);
    fake::Unplug(p);
}

}  // namespace

namespace {

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP. The
// sender can then still read its status and free it with IoFreeIrp.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID event)
{
    KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one request to the top of the printer's stack and waits for it.
NTSTATUS SendToStack(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, PDEVICE_CAPABILITIES capabilities = nullptr)
{
    // The IRP is sized for the top of the attached stack, so every driver below the top gets a
    // stack location.
    PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    // PnP requests start as STATUS_NOT_SUPPORTED, so a driver that does not handle one passes it
    // down unchanged.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    next->Parameters.DeviceCapabilities.Capabilities = capabilities;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    // The wait happens only when the request is pending. Otherwise the completion routine has
    // already run.
    if (IoCallDriver(top, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

TEST(VtUsbLifecycle, CapabilitiesGetSurpriseRemovalOkAndPowerPassesDown)
{
    fake::Printer p;
    fake::StandardDevice(p.device);
    fake::Plug(p, "Port_#0010");
    ASSERT_EQ(p.arrival, STATUS_SUCCESS);
    // A version 1 capabilities structure must come back with SurpriseRemovalOK set, and a version
    // 0 structure must be left at 0.
    for (USHORT version : {USHORT{1}, USHORT{0}}) {
        DEVICE_CAPABILITIES caps{};
        caps.Size = sizeof caps;
        caps.Version = version;
        EXPECT_EQ(SendToStack(p.pdo, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, &caps), STATUS_SUCCESS);
        EXPECT_EQ(caps.SurpriseRemovalOK, version >= 1 ? 1u : 0u) << "version " << version;
    }
    p.device.ClearRecords();
    // A set-power request must pass down to the fake device and be recorded there as exactly one
    // event.
    EXPECT_EQ(SendToStack(p.pdo, IRP_MJ_POWER, IRP_MN_SET_POWER), STATUS_SUCCESS);
    EXPECT_EQ(p.device.events, (std::vector<std::string>{"POWER 2"}));
    fake::Unplug(p);
}

TEST(VtUsbLifecycle, StopDeconfiguresAndAStartConfiguresAgain)
{
    fake::Printer p;
    fake::StandardDevice(p.device);
    p.device.inReplies[DFU_GETSTATE] = {2};
    fake::Plug(p, "Port_#0011");
    ASSERT_EQ(p.arrival, STATUS_SUCCESS);
    p.device.ClearRecords();
    // A restart stops the device, which deconfigures it, and starts it again, which selects the
    // configuration. After that, the same path opens and GETSTATE returns the fake device's reply.
    EXPECT_EQ(platform::kernel::RestartChild(p.pdo), STATUS_SUCCESS);
    EXPECT_EQ(p.device.events, (std::vector<std::string>{"DECONFIGURE", "SELECT_CONFIGURATION"}));
    HANDLE h = fake::OpenDfu(p.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    UCHAR state = 0;
    DWORD n;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1, &n, nullptr));
    EXPECT_EQ(state, 2);
    CloseHandle(h);
    fake::Unplug(p);
}

}  // namespace
