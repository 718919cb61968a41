// The bus driver with a small function driver of the test's own: enumeration and the composite
// split, request blocks carried out on the backend, pipe abort, and re-enumeration after a port
// reset or a device's own detach.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/kernel/wdm.h"
#include "platform/usb/usb_bus.h"
#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "sim/dfu/sim_attach.h"

using namespace platform::usb;

namespace {

// ---- a function driver that only attaches, passes everything down and counts ----
struct Recorder {
    // Guards both fields, since AddDevice and PnP removal run on bus threads while the test reads
    // them.
    std::mutex lock;
    // The PDO of each child given to AddDevice, in the order the bus reported them; the tests
    // index the vector by that order.
    std::vector<PDEVICE_OBJECT> added;
    int removed = 0;
} g_record;

struct TestExtension {
    // The device directly below the FDO in its stack, to which every PnP IRP is forwarded.
    PDEVICE_OBJECT lower;
};

// Creates an FDO with room for TestExtension, attaches it above the child and clears the
// initializing flag so the stack accepts requests. It then records the child's PDO. A failed
// create is returned unchanged and nothing is recorded.
NTSTATUS TestAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS s = IoCreateDevice(driver, sizeof(TestExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s))
        return s;
    static_cast<TestExtension*>(fdo->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    std::lock_guard lock(g_record.lock);
    g_record.added.push_back(pdo);
    return STATUS_SUCCESS;
}

// Passes every PnP IRP down with its stack location unchanged. On removal it detaches and deletes
// the FDO only after the lower driver has seen the IRP, then counts the removal.
NTSTATUS TestPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    PDEVICE_OBJECT lower = static_cast<TestExtension*>(fdo->DeviceExtension)->lower;
    // Read before the call, because once IoCallDriver returns the IRP may already be completed and
    // its stack location gone.
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS s = IoCallDriver(lower, irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(lower);
        IoDeleteDevice(fdo);
        std::lock_guard lock(g_record.lock);
        ++g_record.removed;
    }
    return s;
}

// Installs only the PnP handler and AddDevice; no other major function is set.
NTSTATUS TestEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_PNP] = TestPnp;
    driver->DriverExtension->AddDevice = TestAddDevice;
    return STATUS_SUCCESS;
}

// ---- sending to a PDO as a function driver does ----
NTSTATUS Internal(PDEVICE_OBJECT pdo, ULONG code, PVOID argument)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, pdo, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
    // Argument1 of the next stack location is what the PDO sees as its current one; here it
    // carries the URB pointer.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    if (IoCallDriver(pdo, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return iosb.Status;
}

NTSTATUS Submit(PDEVICE_OBJECT pdo, URB& urb) { return Internal(pdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb); }

// Asks for up to 255 bytes of configuration descriptor 0, then trims the vector to the length the
// bus reports as transferred.
std::vector<BYTE> ReadConfiguration(PDEVICE_OBJECT pdo)
{
    std::vector<BYTE> buffer(255);
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                                 buffer.data(), nullptr, 255, nullptr);
    EXPECT_EQ(Submit(pdo, urb), STATUS_SUCCESS);
    buffer.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
    return buffer;
}

// ---- a composite device: two vendor interfaces ----
class FakeComposite : public UsbDeviceBackend {
public:
    std::mutex lock;
    std::condition_variable changed;
    // Counts SetConfiguration calls from the bus, which shows that a composite device is
    // configured only once.
    int setConfigurations = 0;
    // A latch set by AbortEndpoint and cleared by the read it ends, so an abort that arrives
    // before a read starts waiting is still seen.
    bool aborted = false;
    // The last payload written to endpoint 0x01, which reads on 0x82 hand back.
    std::vector<BYTE> echo;

    // Answers only standard device-to-host GET_DESCRIPTOR requests; every other control request
    // stalls.
    USBD_STATUS ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& s, void* data, ULONG& n) override
    {
        static const std::vector<BYTE> device = {18, 1, 0, 2, 0, 0, 0, 64, 0x2A, 0x3E, 0x01, 0x03, 0x01, 0, 0, 0, 0, 1};
        // 48 bytes: interface 0 with bulk OUT 0x01 and bulk IN 0x82, and interface 1 with an
        // interrupt IN endpoint 0x83 of 8-byte packets, each interface followed by its own
        // endpoints.
        static const std::vector<BYTE> config = {9, 2, 48, 0, 2, 1, 0, 0x80, 50,
                                                 9, 4, 0, 0, 2, 0xFF, 1, 0, 0, 7, 5, 0x01, 2, 64, 0, 0, 7, 5, 0x82, 2, 64, 0, 0,
                                                 9, 4, 1, 0, 1, 0xFF, 2, 0, 0, 7, 5, 0x83, 3, 8, 0, 10};
        n = 0;
        if (s.bmRequestType == 0x80 && s.bRequest == USB_REQUEST_GET_DESCRIPTOR) {
            // The descriptor type sits in wValue's high byte: 1 selects the device descriptor, 2
            // the configuration, and anything above 2 stalls.
            const auto& d = (s.wValue >> 8) == 1 ? device : config;
            if ((s.wValue >> 8) > 2)
                return USBD_STATUS_STALL_PID;
            // The answer is cut to wLength, so a 9-byte read returns only the configuration
            // header.
            n = std::min<ULONG>(s.wLength, static_cast<ULONG>(d.size()));
            std::memcpy(data, d.data(), n);
            return USBD_STATUS_SUCCESS;
        }
        return USBD_STATUS_STALL_PID;
    }
    // Endpoint 0x01 stores what is written, 0x82 returns as much of it as fits in the read, and
    // any other endpoint blocks until it is aborted.
    USBD_STATUS BulkOrInterruptTransfer(UCHAR ep, void* data, ULONG length, ULONG& n) override
    {
        std::unique_lock l(lock);
        n = 0;
        if (ep == 0x01) {
            echo.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + length);
            n = length;
            return USBD_STATUS_SUCCESS;
        }
        if (ep == 0x82) {
            n = std::min<ULONG>(length, static_cast<ULONG>(echo.size()));
            std::memcpy(data, echo.data(), n);
            return USBD_STATUS_SUCCESS;
        }
        changed.wait(l, [&] { return aborted; });  // the interrupt pipe never has a report
        // Clears the latch so the next read on that endpoint waits again.
        aborted = false;
        return USBD_STATUS_CANCELED;
    }
    USBD_STATUS IsochronousTransfer(UCHAR, void*, IsoPacket*, ULONG) override { return USBD_STATUS_NOT_SUPPORTED; }
    void AbortEndpoint(UCHAR) override
    {
        std::lock_guard l(lock);
        aborted = true;
        changed.notify_all();
    }
    USBD_STATUS ResetEndpoint(UCHAR) override { return USBD_STATUS_SUCCESS; }
    USBD_STATUS SetConfiguration(UCHAR) override
    {
        std::lock_guard l(lock);
        ++setConfigurations;
        return USBD_STATUS_SUCCESS;
    }
    USBD_STATUS SetInterface(UCHAR, UCHAR) override { return USBD_STATUS_SUCCESS; }
    USBD_STATUS ResetPort() override { return USBD_STATUS_SUCCESS; }
    USBD_STATUS CyclePort() override { return USBD_STATUS_SUCCESS; }
    // A fixed value, so the frame-number request can be checked for 77.
    ULONG CurrentFrameNumber() override { return 77; }
    std::string Location() const override { return "Port_#0009.Hub_#0001"; }
};

class UsbBusTest : public ::testing::Test {
protected:
    // Runs once for the whole suite: registers the recording driver under a name and adds two
    // matches that route the tests' devices to it.
    static void SetUpTestSuite()
    {
        platform::kernel::RegisterBuiltinDriver("bus-test-driver", TestEntry);
        platform::kernel::AddDriverMatch({0xFF, -1, -1, "bus-test-driver"});
        platform::kernel::AddDriverMatch({0xFE, 0x01, -1, "bus-test-driver"});
    }
    // Clears the record before the bus starts, so each test's counts begin at zero.
    void SetUp() override
    {
        {
            std::lock_guard lock(g_record.lock);
            g_record.added.clear();
            g_record.removed = 0;
        }
        StartUsbBus();
    }
    // Unplugs simulated printers and detaches any other device, waits for the bus to finish the
    // removals, then stops it, so no child survives into the next test.
    void TearDown() override
    {
        sim::UnplugAllPrinters();
        for (const auto& d : UsbHost::Instance().AttachedDevices())
            UsbHost::Instance().Detach(d.get());
        WaitForUsbBus();
        StopUsbBus();
    }
    // Returns a copy taken under the lock, because bus threads may still be appending.
    static std::vector<PDEVICE_OBJECT> Added()
    {
        std::lock_guard lock(g_record.lock);
        return g_record.added;
    }
    static int Removed()
    {
        std::lock_guard lock(g_record.lock);
        return g_record.removed;
    }
};

TEST_F(UsbBusTest, CompositeDeviceBecomesOneChildPerInterfaceWithItsOwnConfiguration)
{
    auto device = std::make_shared<FakeComposite>();
    UsbHost::Instance().Attach(device);
    // Enumeration runs on bus threads; waiting lets it finish before the record is read.
    WaitForUsbBus();
    const auto pdos = Added();
    ASSERT_EQ(pdos.size(), 2u);
    EXPECT_EQ(device->setConfigurations, 1);  // the parent configures once for both
    // Each child's instance path carries its interface number as &mi_NN.
    EXPECT_NE(platform::kernel::ChildInstancePath(pdos[0]).find("&mi_00"), std::string::npos);
    EXPECT_NE(platform::kernel::ChildInstancePath(pdos[1]).find("&mi_01"), std::string::npos);

    // Child 1 sees a configuration holding only its own interface: a total length of 25 (9 + 9 +
    // 7), one interface, and its interface number still 1.
    const auto second = ReadConfiguration(pdos[1]);
    const std::vector<BYTE> expected = {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 1, 0, 1, 0xFF, 2, 0, 0, 7, 5, 0x83, 3, 8, 0, 10};
    EXPECT_EQ(second, expected);

    // Select the configuration on the first child and move data through its bulk pipes.
    auto first = ReadConfiguration(pdos[0]);
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(first.data());
    // All wildcards find the only interface this child reports.
    USBD_INTERFACE_LIST_ENTRY list[2] = {{USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, -1, -1, -1), nullptr},
                                         {nullptr, nullptr}};
    PURB select = USBD_CreateConfigurationRequestEx(cfg, list);
    ASSERT_EQ(Submit(pdos[0], *select), STATUS_SUCCESS);
    // The bus answers the child's select without configuring the device a second time.
    EXPECT_EQ(device->setConfigurations, 1);
    PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
    // The pipes come out in descriptor order, 0x01 then 0x82, with type and packet size taken from
    // the endpoint descriptors.
    ASSERT_EQ(info->NumberOfPipes, 2u);
    EXPECT_EQ(info->Pipes[0].EndpointAddress, 0x01);
    EXPECT_EQ(info->Pipes[1].EndpointAddress, 0x82);
    EXPECT_EQ(info->Pipes[1].PipeType, UsbdPipeTypeBulk);
    EXPECT_EQ(info->Pipes[1].MaximumPacketSize, 64);
    EXPECT_NE(select->UrbSelectConfiguration.ConfigurationHandle, nullptr);

    BYTE out[5] = {'h', 'e', 'l', 'l', 'o'};
    BYTE in[64] = {};
    URB urb;
    // Transfer flags of 0 mean OUT: five bytes go to 0x01, where the fake keeps them.
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), info->Pipes[0].PipeHandle, out,
                                           nullptr, 5, 0, nullptr);
    EXPECT_EQ(Submit(pdos[0], urb), STATUS_SUCCESS);
    MDL mdl{nullptr, in, sizeof(in)};  // direct I/O: the buffer arrives as a memory descriptor
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), info->Pipes[1].PipeHandle,
                                           nullptr, &mdl, sizeof(in), USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    EXPECT_EQ(Submit(pdos[0], urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 5u);
    EXPECT_EQ(std::memcmp(in, out, 5), 0);

    // A handle the bus never gave out, and a function it does not know.
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), &urb, in, nullptr, 1, 0, nullptr);
    // The bus rejects it with invalid-parameter and puts the USB reason in the URB header.
    EXPECT_EQ(Submit(pdos[0], urb), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    // A function code the bus does not handle fails the same way, with its own USB status.
    urb.UrbHeader.Function = 0x0099;
    EXPECT_EQ(Submit(pdos[0], urb), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_URB_FUNCTION);

    URB frame;
    UsbBuildGetCurrentFrameNumberRequest(&frame);
    // The frame number comes from the backend's CurrentFrameNumber, which is 77.
    EXPECT_EQ(Submit(pdos[0], frame), STATUS_SUCCESS);
    EXPECT_EQ(frame.UrbGetCurrentFrameNumber.FrameNumber, 77u);
    std::free(select);

    // Detaching the device removes both children, so TestPnp counts two removals.
    UsbHost::Instance().Detach(device.get());
    WaitForUsbBus();
    EXPECT_EQ(Removed(), 2);
}

TEST_F(UsbBusTest, AbortPipeEndsAWaitingInterruptRead)
{
    auto device = std::make_shared<FakeComposite>();
    UsbHost::Instance().Attach(device);
    WaitForUsbBus();
    // Child 1 holds the interrupt interface.
    const PDEVICE_OBJECT pdo = Added().at(1);
    auto cfgBytes = ReadConfiguration(pdo);
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(cfgBytes.data());
    // Interface 1 alternate 0; the child keeps the device's interface number.
    USBD_INTERFACE_LIST_ENTRY list[2] = {{USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, 0, -1, -1, -1), nullptr},
                                         {nullptr, nullptr}};
    PURB select = USBD_CreateConfigurationRequestEx(cfg, list);
    ASSERT_EQ(Submit(pdo, *select), STATUS_SUCCESS);
    USBD_PIPE_HANDLE pipe = list[0].Interface->Pipes[0].PipeHandle;
    EXPECT_EQ(list[0].Interface->Pipes[0].PipeType, UsbdPipeTypeInterrupt);

    URB read;
    BYTE report[8];
    UsbBuildInterruptOrBulkTransferRequest(&read, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, report, nullptr, 8,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    NTSTATUS readStatus = STATUS_PENDING;
    // The read runs on its own thread because the fake blocks interrupt reads until the pipe is
    // aborted. readStatus is read only after join.
    std::thread reader([&] { readStatus = Submit(pdo, read); });
    URB abort;
    // An abort-pipe request on the same handle makes the backend's AbortEndpoint wake the reader.
    UsbBuildPipeRequest(&abort, sizeof(_URB_PIPE_REQUEST), URB_FUNCTION_ABORT_PIPE, pipe);
    // The abort may come before the read waits; the fake keeps the abort for it then.
    EXPECT_EQ(Submit(pdo, abort), STATUS_SUCCESS);
    reader.join();
    // The backend's canceled USB status reaches the caller as STATUS_CANCELLED, and the URB keeps
    // the USB status.
    EXPECT_EQ(readStatus, STATUS_CANCELLED);
    EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_CANCELED);
    std::free(select);
}

TEST_F(UsbBusTest, ClassRequestsReachTheDeviceAndAPortResetEnumeratesItAgain)
{
    auto config = sim::SimDfuConfig{};
    sim::MakeModelConfig("ossary", config);
    auto printer = sim::PlugPrinter(config);
    // Recording the transcript lets the test see the setup packet that actually went to the
    // device.
    printer->RecordTranscript(true);
    WaitForUsbBus();
    ASSERT_EQ(Added().size(), 1u);
    const PDEVICE_OBJECT pdo = Added()[0];
    // A single-interface device is not split, so its child has no &mi_ suffix.
    EXPECT_EQ(platform::kernel::ChildInstancePath(pdo).find("&mi_"), std::string::npos);

    BYTE state = 0xFF;
    URB urb;
    // A class, interface, device-to-host request with bRequest 5 that reads one byte of state.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN, 0xA1, 5, 0, 0, &state, nullptr, 1, nullptr);
    EXPECT_EQ(Submit(pdo, urb), STATUS_SUCCESS);
    EXPECT_EQ(state, 2);  // dfuIDLE
    // The last transcript entry is this request as it went out on the wire.
    const auto wire = printer->Transcript().back();
    EXPECT_EQ(wire.setup.bmRequestType, 0xA1);
    EXPECT_EQ(wire.setup.bRequest, 5);
    EXPECT_EQ(wire.setup.wLength, 1);

    // A stalled request: the URB carries the USB status, the request fails.
    printer->StallNext(DFU_GETSTATE);
    // For the IRP, a stall maps to STATUS_UNSUCCESSFUL.
    EXPECT_EQ(Submit(pdo, urb), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_STALL_PID);

    // A port reset makes the bus enumerate again: the old child is removed and a new one added, so
    // the counts become 1 and 2.
    EXPECT_EQ(Internal(pdo, IOCTL_INTERNAL_USB_RESET_PORT, nullptr), STATUS_SUCCESS);
    WaitForUsbBus();
    EXPECT_EQ(Removed(), 1);
    ASSERT_EQ(Added().size(), 2u);
    EXPECT_EQ(printer->Face(), sim::PrinterFace::DfuRuntime);  // a reset in DFU mode starts the application
}

TEST_F(UsbBusTest, AWillDetachPrinterComesBackInDfuModeAndAnUnpluggedOneFailsItsRequests)
{
    auto config = sim::SimDfuConfig{};
    sim::MakeModelConfig("venmoor", config);
    // Starts in the runtime face with the will-detach attribute set, so the device leaves and
    // comes back by itself.
    config.face = sim::PrinterFace::DfuRuntime;
    config.attributes |= DFU_ATTR_BIT_WILL_DETACH;
    auto printer = sim::PlugPrinter(config);
    WaitForUsbBus();
    ASSERT_EQ(Added().size(), 1u);

    URB urb;
    // With no data stage the direction flags stay 0. The device answers, then drops off and
    // reattaches on its own, with no reset sent by the host.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0x21, 0,
                          1000, 0, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Submit(Added()[0], urb), STATUS_SUCCESS);
    // The detach and reattach finish on bus threads: the old child is removed and a new one added.
    WaitForUsbBus();
    EXPECT_EQ(Removed(), 1);
    ASSERT_EQ(Added().size(), 2u);
    // Read from the new child, which describes the device as it came back.
    const auto descriptor = ReadConfiguration(Added()[1]);
    ASSERT_GE(descriptor.size(), 18u);
    EXPECT_EQ(descriptor[9 + 7], 2);  // bInterfaceProtocol: DFU mode

    // Pulled out: the printer stops answering before the bus has heard of it.
    printer->SetPresent(false);
    BYTE state = 0;
    UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN, 0xA1, 5, 0, 0, &state, nullptr, 1, nullptr);
    // The bus still holds the child, but the request fails with device-not-connected and the URB
    // reports the device gone.
    EXPECT_EQ(Submit(Added()[1], urb), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    // Only once the printer is unplugged does the bus remove the child, which brings removals to
    // 2.
    sim::UnplugPrinter(printer);
    WaitForUsbBus();
    EXPECT_EQ(Removed(), 2);
}

}  // namespace
