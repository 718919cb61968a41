/*
 * Fakes a USB bus driver for tests. CreatePdo makes a device object for each scripted Device, and
 * its extension holds a raw pointer back to that Device, so the Device must outlive the PDO.
 * Internal IOCTLs sent down to the PDO go to BusInternal. It hands URBs to RunUrb, which answers
 * descriptor reads from the Device's byte vectors, records every class request on d.wire and
 * answers it from inReplies or stalled, and logs configuration, pipe, port and power activity as
 * text in d.events, all under d.mutex. DeviceDescriptor, DfuConfiguration and StringDescriptor
 * build the byte vectors the tests put into a Device.
 */
#include "tests/drivers/fake_usb_bus.h"

#include <algorithm>
#include <cstring>

namespace fake {
namespace {

// Each char is widened as it stands, which is enough for the ASCII names built here.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct PdoExtension {
    Device* device;
};

Device* DeviceOf(PDEVICE_OBJECT pdo) { return static_cast<PdoExtension*>(pdo->DeviceExtension)->device; }

NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A URB gives either a direct pointer or an MDL. The MDL is mapped only when there is no pointer.
UCHAR* TransferBuffer(PVOID buffer, PMDL mdl)
{
    return static_cast<UCHAR*>(buffer ? buffer : MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
}

// Copies a reply into the transfer buffer: the device sends at most what was asked.
ULONG Reply(const std::vector<UCHAR>& data, UCHAR* buffer, ULONG asked)
{
    // The returned count becomes the URB's TransferBufferLength, so a reply shorter than the
    // request shows up as a short transfer.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size(), asked));
    if (n) std::memcpy(buffer, data.data(), n);
    return n;
}

// The USB status goes into the URB, while the IRP gets only a general NT failure.
NTSTATUS Fail(PURB urb, USBD_STATUS status)
{
    urb->UrbHeader.Status = status;
    return STATUS_UNSUCCESSFUL;
}

// Fixed handles, and interrupt pipes at 0x81 upward with 8-byte packets, matching the endpoint
// descriptors that DfuConfiguration writes.
void FillPipes(PUSBD_INTERFACE_INFORMATION info)
{
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(0x1F00);
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
        info->Pipes[i].PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(0x100 + i);
        info->Pipes[i].PipeType = UsbdPipeTypeInterrupt;
        info->Pipes[i].EndpointAddress = static_cast<UCHAR>(0x81 + i);
        info->Pipes[i].MaximumPacketSize = 8;
    }
}

NTSTATUS RunUrb(Device& d, PURB urb)
{
    // Success is set first, so each branch sets the URB status only when it fails.
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    if (d.gone) {
        urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& r = urb->UrbControlDescriptorRequest;
        {
            std::lock_guard lock(d.mutex);
            // Every read is logged with the length asked for before it is answered, including
            // reads that then stall.
            d.descriptorReads.push_back({r.DescriptorType, r.TransferBufferLength});
        }
        const std::vector<UCHAR>* data = nullptr;
        // The device descriptor is withheld when stallDeviceDescriptor is set, only configuration
        // index 0 exists, and strings are served only for the indexes that were scripted. The
        // count check means the map lookup never inserts an entry.
        if (r.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE && !d.stallDeviceDescriptor) data = &d.deviceDescriptor;
        if (r.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE && r.Index == 0) data = &d.configuration;
        if (r.DescriptorType == USB_STRING_DESCRIPTOR_TYPE && d.strings.count(r.Index)) data = &d.strings[r.Index];
        if (!data) return Fail(urb, USBD_STATUS_STALL_PID);
        r.TransferBufferLength = Reply(*data, TransferBuffer(r.TransferBuffer, r.TransferBufferMDL), r.TransferBufferLength);
        return STATUS_SUCCESS;
    }
    case URB_FUNCTION_CLASS_INTERFACE: {
        auto& r = urb->UrbControlVendorClassRequest;
        bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        Wire w;
        // The setup byte is rebuilt as a class request to an interface: 0x20 and 0x01, with 0x80
        // added for IN.
        w.bmRequestType = static_cast<UCHAR>(r.RequestTypeReservedBits | (in ? 0x80 : 0) | 0x20 | 0x01);
        w.bRequest = r.Request;
        w.wValue = r.Value;
        w.wIndex = r.Index;
        w.wLength = static_cast<USHORT>(r.TransferBufferLength);
        UCHAR* buffer = (r.TransferBuffer || r.TransferBufferMDL) ? TransferBuffer(r.TransferBuffer, r.TransferBufferMDL) : nullptr;
        // A data stage is recorded only when there is a buffer and a non-zero length, and only OUT
        // data is copied into the record.
        w.dataStage = buffer != nullptr && r.TransferBufferLength > 0;
        if (!in && w.dataStage) w.outData.assign(buffer, buffer + r.TransferBufferLength);
        {
            std::lock_guard lock(d.mutex);
            d.wire.push_back(w);
        }
        // The request is already on the wire when blockedEntered is set. The URB then waits until
        // the test sets release, so a test can hold one request in flight.
        if (d.blockRequest == r.Request) {
            KeSetEvent(&d.blockedEntered, 0, FALSE);
            KeWaitForSingleObject(&d.release, Executive, KernelMode, FALSE, nullptr);
        }
        // A stall returns zero bytes for either direction.
        if (d.stalled.count(r.Request)) {
            r.TransferBufferLength = 0;
            return Fail(urb, USBD_STATUS_STALL_PID);
        }
        if (in) {
            auto found = d.inReplies.find(r.Request);
            // An IN request with no scripted reply, or with no buffer, still succeeds and returns
            // zero bytes.
            r.TransferBufferLength =
                found == d.inReplies.end() || !buffer ? 0 : Reply(found->second, buffer, r.TransferBufferLength);
        }
        return STATUS_SUCCESS;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
        auto& r = urb->UrbSelectConfiguration;
        std::lock_guard lock(d.mutex);
        // A null configuration descriptor is a request to deconfigure, and no pipes are filled.
        if (!r.ConfigurationDescriptor) {
            d.events.push_back("DECONFIGURE");
            return STATUS_SUCCESS;
        }
        d.events.push_back("SELECT_CONFIGURATION");
        r.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0xC0F1);
        FillPipes(&r.Interface);
        return STATUS_SUCCESS;
    }
    case URB_FUNCTION_SELECT_INTERFACE: {
        auto& r = urb->UrbSelectInterface;
        std::lock_guard lock(d.mutex);
        d.events.push_back("SELECT_INTERFACE " + std::to_string(r.Interface.InterfaceNumber) + "/" +
                           std::to_string(r.Interface.AlternateSetting));
        FillPipes(&r.Interface);
        return STATUS_SUCCESS;
    }
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        char text[64];
        // The pipe handle and the URB's length are logged, so a test can check which pipe was
        // aborted or reset and with what size of request. Only an abort sets abortSeen.
        std::snprintf(text, sizeof text, "%s %p len %u",
                      urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE ? "ABORT_PIPE" : "RESET_PIPE",
                      urb->UrbPipeRequest.PipeHandle, urb->UrbHeader.Length);
        {
            std::lock_guard lock(d.mutex);
            d.events.push_back(text);
        }
        if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) KeSetEvent(&d.abortSeen, 0, FALSE);
        return STATUS_SUCCESS;
    }
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        urb->UrbGetCurrentFrameNumber.FrameNumber = d.frameNumber;
        return STATUS_SUCCESS;
    // Any other URB function fails with USBD_STATUS_INVALID_URB_FUNCTION.
    default:
        return Fail(urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

NTSTATUS BusInternal(PDEVICE_OBJECT pdo, PIRP irp)
{
    Device& d = *DeviceOf(pdo);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    switch (s->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        // The IRP completes with whatever status RunUrb returned.
        return Complete(irp, RunUrb(d, static_cast<PURB>(s->Parameters.Others.Argument1)));
    case IOCTL_INTERNAL_USB_RESET_PORT:
    case IOCTL_INTERNAL_USB_CYCLE_PORT: {
        std::lock_guard lock(d.mutex);
        d.events.push_back(s->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_RESET_PORT ? "RESET_PORT"
                                                                                                        : "CYCLE_PORT");
        return Complete(irp, STATUS_SUCCESS);
    }
    default:
        // Internal IOCTLs other than URBs and port reset or cycle are refused.
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Every PnP IRP succeeds without any action.
NTSTATUS BusPnp(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS BusPower(PDEVICE_OBJECT pdo, PIRP irp)
{
    {
        Device& d = *DeviceOf(pdo);
        std::lock_guard lock(d.mutex);
        d.events.push_back("POWER " + std::to_string(IoGetCurrentIrpStackLocation(irp)->MinorFunction));
    }
    // The next power IRP is released before this one completes, and the minor function is logged
    // first.
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS BusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusInternal;
    driver->MajorFunction[IRP_MJ_PNP] = BusPnp;
    driver->MajorFunction[IRP_MJ_POWER] = BusPower;
    return STATUS_SUCCESS;
}

}  // namespace

PDRIVER_OBJECT BusDriver()
{
    // The driver object is created on the first call and shared by every PDO.
    static PDRIVER_OBJECT driver = platform::kernel::CreateDriverObject(u"\\Driver\\fakeusb", BusEntry);
    return driver;
}

PDEVICE_OBJECT CreatePdo(Device* device)
{
    static int counter = 0;
    // The three events start unsignalled and are initialised before the PDO exists, because RunUrb
    // sets or waits on them for any URB.
    KeInitializeEvent(&device->blockedEntered, NotificationEvent, FALSE);
    KeInitializeEvent(&device->release, NotificationEvent, FALSE);
    KeInitializeEvent(&device->abortSeen, NotificationEvent, FALSE);
    // The counter gives each PDO a distinct name, FAKEUSB-1, FAKEUSB-2 and so on.
    std::u16string name = u"\\Device\\FAKEUSB-" + Widen(std::to_string(++counter));
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name.c_str());
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(BusDriver(), sizeof(PdoExtension), &n, FILE_DEVICE_USB, 0, FALSE, &pdo))) return nullptr;
    static_cast<PdoExtension*>(pdo->DeviceExtension)->device = device;
    // The initializing flag is cleared so that the device can be attached to. A failed
    // IoCreateDevice returns nullptr instead.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return pdo;
}

std::string PdoName(PDEVICE_OBJECT pdo)
{
    std::u16string name = platform::kernel::DeviceName(pdo);
    return std::string(name.begin(), name.end());  // ASCII names
}

std::vector<UCHAR> DeviceDescriptor(USHORT vid, USHORT pid, USHORT bcd)
{
    // 18 bytes, with vid, pid and bcd stored little-endian at offsets 8 to 13.
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, LOBYTE(vid), HIBYTE(vid), LOBYTE(pid), HIBYTE(pid), LOBYTE(bcd), HIBYTE(bcd), 1, 2, 0, 1};
}

std::vector<UCHAR> DfuConfiguration(UCHAR interfaceNumber, bool functional, int endpoints, int totalLength)
{
    std::vector<UCHAR> c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    std::vector<UCHAR> interface = {9, 4, interfaceNumber, 0, static_cast<UCHAR>(endpoints), 0xFE, 0x01, 0x02, 4};
    c.insert(c.end(), interface.begin(), interface.end());
    for (int e = 0; e < endpoints; ++e) {
        std::vector<UCHAR> ep = {7, 5, static_cast<UCHAR>(0x81 + e), 3, 8, 0, 10};
        c.insert(c.end(), ep.begin(), ep.end());
    }
    if (functional) {
        // will-detach | manifestation tolerant | can upload | can download; detach 255 ms; 4096-byte blocks; DFU 1.1
        std::vector<UCHAR> f = {9, 0x21, 0x0F, 0xFF, 0x00, 0x00, 0x10, 0x10, 0x01};
        c.insert(c.end(), f.begin(), f.end());
    }
    // Vendor descriptors (type 0x42) that a parser must step over, up to the total asked for.
    while (static_cast<int>(c.size()) < totalLength) {
        int n = std::min(totalLength - static_cast<int>(c.size()), 60);
        if (n < 2) n = 2;
        std::vector<UCHAR> pad(n, 0xAB);
        pad[0] = static_cast<UCHAR>(n);
        pad[1] = 0x42;
        c.insert(c.end(), pad.begin(), pad.end());
    }
    // wTotalLength is written last, from the final size, so it counts the pads as well.
    c[2] = LOBYTE(static_cast<WORD>(c.size()));
    c[3] = HIBYTE(static_cast<WORD>(c.size()));
    return c;
}

std::vector<UCHAR> StringDescriptor(const std::u16string& text)
{
    // The length byte is 2 + 2n, cut to 8 bits, and each character follows low byte first.
    std::vector<UCHAR> s = {static_cast<UCHAR>(2 + 2 * text.size()), 3};
    for (char16_t ch : text) {
        s.push_back(static_cast<UCHAR>(ch & 0xFF));
        s.push_back(static_cast<UCHAR>(ch >> 8));
    }
    return s;
}

}  // namespace fake
