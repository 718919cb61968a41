// Request blocks carried out on the device backend: one switch over the URB functions, one
// place where the USB status becomes the request's NT status.
#include <cstring>

#include "platform/usb/bus_child.h"

namespace platform::usb {
namespace {

// Every success-class status becomes STATUS_SUCCESS. Statuses not listed, a stall among them,
// become STATUS_UNSUCCESSFUL.
NTSTATUS NtStatusOf(USBD_STATUS status)
{
    if (USBD_SUCCESS(status))
        return STATUS_SUCCESS;
    switch (status) {
    case USBD_STATUS_CANCELED:
        return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
    case USBD_STATUS_DEV_NOT_RESPONDING:
        return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
        return STATUS_INVALID_PARAMETER;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// The virtual address wins when both are given; the MDL is mapped only when no buffer pointer is
// set.
void* BufferOf(PVOID buffer, PMDL mdl)
{
    return buffer ? buffer : MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
}

USBD_STATUS Control(BusChild& child, UCHAR requestType, UCHAR request, USHORT value, USHORT index, void* buffer,
                    ULONG& length)
{
    // wLength in the setup packet is 16 bits, so a larger length cannot be expressed. A data stage
    // with no buffer is refused as well. On refusal the caller sees 0 bytes moved.
    if (length > 0xFFFF || (length > 0 && !buffer)) {
        length = 0;
        return USBD_STATUS_INVALID_PARAMETER;
    }
    USB_DEFAULT_PIPE_SETUP_PACKET setup{requestType, request, value, index, static_cast<USHORT>(length)};
    ULONG transferred = 0;
    const USBD_STATUS status = child.device->ControlTransfer(setup, buffer, transferred);
    // The in/out length becomes the number of bytes actually moved, which may be less than
    // requested.
    length = transferred;
    return status;
}

// The -1 arguments match any class, subclass and protocol. The result is null when the stored
// configuration cannot hold its header or no interface matches the number and alternate setting.
PUSB_INTERFACE_DESCRIPTOR FindInterface(BusChild& child, UCHAR number, UCHAR alternate)
{
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(child.configuration.data());
    if (child.configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return nullptr;
    return USBD_ParseConfigurationDescriptorEx(cfg, cfg, number, alternate, -1, -1, -1);
}

// Fills an interface information record from the interface's descriptors, handing out pipe
// handles. The caller sized the record; a record too small for the endpoints is refused.
USBD_STATUS FillInterface(BusChild& child, PUSB_INTERFACE_DESCRIPTOR desc, PUSBD_INTERFACE_INFORMATION info)
{
    if (info->Length < GET_USBD_INTERFACE_SIZE(desc->bNumEndpoints))
        return USBD_STATUS_INVALID_PARAMETER;
    info->Class = desc->bInterfaceClass;
    info->SubClass = desc->bInterfaceSubClass;
    info->Protocol = desc->bInterfaceProtocol;
    // The handle points into child.configuration, so it stays meaningful only while that buffer is
    // unchanged.
    info->InterfaceHandle = desc;
    info->NumberOfPipes = desc->bNumEndpoints;
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(child.configuration.data());
    const ULONG total = static_cast<ULONG>(child.configuration.size());
    // Walks from just past the interface descriptor, one endpoint per iteration.
    UCHAR* at = reinterpret_cast<UCHAR*>(desc) + desc->bLength;
    for (ULONG k = 0; k < desc->bNumEndpoints; ++k) {
        auto* d = USBD_ParseDescriptors(cfg, total, at, -1);
        // Endpoints of this setting come before the next interface descriptor.
        while (d && d->bDescriptorType != USB_ENDPOINT_DESCRIPTOR_TYPE && d->bDescriptorType != USB_INTERFACE_DESCRIPTOR_TYPE)
            d = USBD_ParseDescriptors(cfg, total, reinterpret_cast<UCHAR*>(d) + d->bLength, -1);
        // The walk fails when the descriptors run out, when the next interface begins before all
        // bNumEndpoints endpoints were seen, or when an endpoint descriptor is too short to read.
        // Pipes filled before the failure keep their values.
        if (!d || d->bDescriptorType != USB_ENDPOINT_DESCRIPTOR_TYPE || d->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR))
            return USBD_STATUS_INVALID_PARAMETER;
        auto* e = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(d);
        auto& pipe = info->Pipes[k];
        pipe.MaximumPacketSize = e->wMaxPacketSize;
        pipe.EndpointAddress = e->bEndpointAddress;
        pipe.Interval = e->bInterval;
        // The low two bits of bmAttributes give control, isochronous, bulk or interrupt, in the
        // same order as the USBD_PIPE_TYPE values.
        pipe.PipeType = static_cast<USBD_PIPE_TYPE>(e->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        // The handle is what BulkOrInterrupt, Isochronous and Pipe later check with ValidPipe.
        pipe.PipeHandle = child.AddPipe({e->bEndpointAddress, pipe.PipeType});
        pipe.PipeFlags = 0;
        at = reinterpret_cast<UCHAR*>(d) + d->bLength;
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SelectConfiguration(BusChild& child, PURB urb)
{
    auto& r = urb->UrbSelectConfiguration;
    // A null descriptor means deconfigure. A composite child only drops its handle, since the
    // parent owns the device's configuration; a plain device is sent SET_CONFIGURATION 0.
    if (!r.ConfigurationDescriptor) {
        r.ConfigurationHandle = nullptr;
        return child.composite ? USBD_STATUS_SUCCESS : child.device->SetConfiguration(0);
    }
    // The composite parent configured the device when it enumerated it; its children only learn
    // their pipes.
    if (!child.composite) {
        // Uses the value stored when the child was created, not one read from the caller's
        // descriptor.
        const USBD_STATUS s = child.device->SetConfiguration(child.configurationValue);
        if (!USBD_SUCCESS(s))
            return s;
    }
    // Interface records sit back to back from Interface up to Hdr.Length. The loop goes on while a
    // record's fixed part still fits.
    auto* at = reinterpret_cast<UCHAR*>(&r.Interface);
    auto* end = reinterpret_cast<UCHAR*>(urb) + r.Hdr.Length;
    while (at + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= end) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        // A record must be at least its zero-pipe size, which also guarantees that 'at' advances
        // and the loop ends. It must also not run past the URB.
        if (info->Length < GET_USBD_INTERFACE_SIZE(0) || at + info->Length > end)
            return USBD_STATUS_INVALID_PARAMETER;
        auto* desc = FindInterface(child, info->InterfaceNumber, info->AlternateSetting);
        if (!desc)
            return USBD_STATUS_INVALID_PARAMETER;
        const USBD_STATUS s = FillInterface(child, desc, info);
        if (!USBD_SUCCESS(s))
            return s;
        at += info->Length;
    }
    // SelectInterface accepts only this value, so it must be a handle from a select on the same
    // child.
    r.ConfigurationHandle = &child;
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SelectInterface(BusChild& child, PURB urb)
{
    auto& r = urb->UrbSelectInterface;
    // The handle must come from a select on this child. The URB must hold at least an interface
    // record with no pipes.
    if (r.ConfigurationHandle != &child || r.Hdr.Length < offsetof(_URB_SELECT_INTERFACE, Interface) + GET_USBD_INTERFACE_SIZE(0))
        return USBD_STATUS_INVALID_PARAMETER;
    if (r.Interface.Length > r.Hdr.Length - offsetof(_URB_SELECT_INTERFACE, Interface))
        return USBD_STATUS_INVALID_PARAMETER;
    auto* desc = FindInterface(child, r.Interface.InterfaceNumber, r.Interface.AlternateSetting);
    if (!desc)
        return USBD_STATUS_INVALID_PARAMETER;
    // Room for every endpoint is checked before SET_INTERFACE is sent, so the device is not
    // switched when the answer could not be written back.
    if (r.Interface.Length < GET_USBD_INTERFACE_SIZE(desc->bNumEndpoints))
        return USBD_STATUS_INVALID_PARAMETER;
    const USBD_STATUS s = child.device->SetInterface(desc->bInterfaceNumber, desc->bAlternateSetting);
    if (!USBD_SUCCESS(s))
        return s;
    return FillInterface(child, desc, &r.Interface);
}

UCHAR RecipientOf(USHORT function)
{
    switch (function) {
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_VENDOR_INTERFACE:
        return BMREQUEST_TO_INTERFACE;
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_VENDOR_ENDPOINT:
        return BMREQUEST_TO_ENDPOINT;
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_VENDOR_OTHER:
        return BMREQUEST_TO_OTHER;
    default:
        // CLASS_DEVICE, VENDOR_DEVICE and any other function go to the device.
        return BMREQUEST_TO_DEVICE;
    }
}

bool IsClass(USHORT f)
{
    return f == URB_FUNCTION_CLASS_DEVICE || f == URB_FUNCTION_CLASS_INTERFACE || f == URB_FUNCTION_CLASS_ENDPOINT ||
           f == URB_FUNCTION_CLASS_OTHER;
}

USBD_STATUS ClassOrVendor(BusChild& child, PURB urb)
{
    auto& r = urb->UrbControlVendorClassRequest;
    const USHORT f = r.Hdr.Function;
    // The direction comes from the transfer flag alone, since the URB carries no bmRequestType.
    const UCHAR direction = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? BMREQUEST_DEVICE_TO_HOST : BMREQUEST_HOST_TO_DEVICE;
    const UCHAR type = MakeRequestType(direction, IsClass(f) ? BMREQUEST_CLASS : BMREQUEST_VENDOR, RecipientOf(f)) |
                       r.RequestTypeReservedBits;
    // On return, TransferBufferLength holds the bytes moved rather than the bytes requested.
    ULONG length = r.TransferBufferLength;
    const USBD_STATUS s = Control(child, type, r.Request, r.Value, r.Index, BufferOf(r.TransferBuffer, r.TransferBufferMDL), length);
    r.TransferBufferLength = length;
    return s;
}

USBD_STATUS GetDescriptor(BusChild& child, PURB urb)
{
    auto& r = urb->UrbControlDescriptorRequest;
    void* buffer = BufferOf(r.TransferBuffer, r.TransferBufferMDL);
    // For a composite child, the configuration request never reaches the device. It is served from
    // the child's own trimmed configuration copy.
    if (child.composite && r.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        // A composite child sees its own view, answered by the parent from what it read.
        if (r.TransferBufferLength > 0 && !buffer)
            return USBD_STATUS_INVALID_PARAMETER;
        // Copies as much as both the buffer and the stored view allow. A 9-byte request returns
        // only the header.
        const ULONG n = std::min<ULONG>(r.TransferBufferLength, static_cast<ULONG>(child.configuration.size()));
        if (n)
            std::memcpy(buffer, child.configuration.data(), n);
        r.TransferBufferLength = n;
        // Only configuration index 0 exists in the view; any other index is answered with a stall.
        return r.Index == 0 ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID;
    }
    ULONG length = r.TransferBufferLength;
    // 0x80 is a standard device-to-host request to the device. wValue packs type over index, so
    // type 2 with index 0 gives 0x0200. LanguageId travels in wIndex.
    const USBD_STATUS s = Control(child, 0x80, USB_REQUEST_GET_DESCRIPTOR,
                                  static_cast<USHORT>(r.DescriptorType << 8 | r.Index), r.LanguageId, buffer, length);
    r.TransferBufferLength = length;
    return s;
}

USBD_STATUS Feature(BusChild& child, PURB urb)
{
    auto& r = urb->UrbControlFeatureRequest;
    const USHORT f = r.Hdr.Function;
    // Requires the set-feature codes to be numbered at or below SET_FEATURE_TO_ENDPOINT and the
    // clear-feature codes above it.
    const bool set = f <= URB_FUNCTION_SET_FEATURE_TO_ENDPOINT;
    const UCHAR recipient = (f == URB_FUNCTION_SET_FEATURE_TO_DEVICE || f == URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE)
                                ? BMREQUEST_TO_DEVICE
                                : (f == URB_FUNCTION_SET_FEATURE_TO_INTERFACE || f == URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE)
                                      ? BMREQUEST_TO_INTERFACE
                                      : BMREQUEST_TO_ENDPOINT;
    // A feature request has no data stage, so the length is 0 and no buffer is passed.
    ULONG length = 0;
    return Control(child, MakeRequestType(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_STANDARD, recipient),
                   set ? USB_REQUEST_SET_FEATURE : USB_REQUEST_CLEAR_FEATURE, r.FeatureSelector, r.Index, nullptr, length);
}

USBD_STATUS BulkOrInterrupt(BusChild& child, PURB urb)
{
    auto& r = urb->UrbBulkOrInterruptTransfer;
    // The handle is checked against the child's own pipes before it is dereferenced as a BusPipe.
    if (!child.ValidPipe(r.PipeHandle))
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    const auto* pipe = static_cast<const BusPipe*>(r.PipeHandle);
    if (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt)
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    void* buffer = BufferOf(r.TransferBuffer, r.TransferBufferMDL);
    // A zero-length transfer may go without a buffer; any other length needs one.
    if (r.TransferBufferLength > 0 && !buffer)
        return USBD_STATUS_INVALID_PARAMETER;
    ULONG transferred = 0;
    const USBD_STATUS s = child.device->BulkOrInterruptTransfer(pipe->endpointAddress, buffer, r.TransferBufferLength, transferred);
    r.TransferBufferLength = transferred;
    return s;
}

USBD_STATUS Isochronous(BusChild& child, PURB urb)
{
    auto& r = urb->UrbIsochronousTransfer;
    if (!child.ValidPipe(r.PipeHandle))
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    const auto* pipe = static_cast<const BusPipe*>(r.PipeHandle);
    if (pipe->type != UsbdPipeTypeIsochronous)
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    // Checked before any packet descriptor is read, so the loop stays inside the URB.
    if (r.Hdr.Length < GET_ISO_URB_SIZE(r.NumberOfPackets))
        return USBD_STATUS_INVALID_PARAMETER;
    void* buffer = BufferOf(r.TransferBuffer, r.TransferBufferMDL);
    std::vector<IsoPacket> packets(r.NumberOfPackets);
    for (ULONG i = 0; i < r.NumberOfPackets; ++i) {
        const auto& p = r.IsoPacket[i];
        // Each packet's length is derived from the next packet's offset, and the last one from
        // TransferBufferLength. The caller's Length fields are not read. For example, offsets 0,
        // 192 and 384 with a total of 576 give three packets of 192.
        const ULONG end = i + 1 < r.NumberOfPackets ? r.IsoPacket[i + 1].Offset : r.TransferBufferLength;
        // Offsets must not decrease and must stay within the buffer. Any packet needs a buffer,
        // but zero packets need none.
        if (p.Offset > r.TransferBufferLength || end < p.Offset || end > r.TransferBufferLength || !buffer)
            return USBD_STATUS_INVALID_PARAMETER;
        packets[i] = {p.Offset, end - p.Offset, USBD_STATUS_SUCCESS};
    }
    const USBD_STATUS s = child.device->IsochronousTransfer(pipe->endpointAddress, buffer, packets.data(), r.NumberOfPackets);
    // Counts the packets whose own status is a failure, independent of the overall status
    // returned.
    r.ErrorCount = 0;
    for (ULONG i = 0; i < r.NumberOfPackets; ++i) {
        r.IsoPacket[i].Length = packets[i].length;
        r.IsoPacket[i].Status = packets[i].status;
        if (!USBD_SUCCESS(packets[i].status))
            ++r.ErrorCount;
    }
    // Read after the transfer has returned, not before it started.
    r.StartFrame = child.device->CurrentFrameNumber();
    return s;
}

USBD_STATUS Pipe(BusChild& child, PURB urb)
{
    auto& r = urb->UrbPipeRequest;
    if (!child.ValidPipe(r.PipeHandle))
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    const UCHAR endpoint = static_cast<const BusPipe*>(r.PipeHandle)->endpointAddress;
    // Aborting cannot fail. Any other function routed here is a pipe reset.
    if (r.Hdr.Function == URB_FUNCTION_ABORT_PIPE) {
        child.device->AbortEndpoint(endpoint);
        return USBD_STATUS_SUCCESS;
    }
    return child.device->ResetEndpoint(endpoint);
}

USBD_STATUS Run(BusChild& child, PURB urb)
{
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return SelectConfiguration(child, urb);
    case URB_FUNCTION_SELECT_INTERFACE:
        return SelectInterface(child, urb);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        return Pipe(child, urb);
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        urb->UrbGetCurrentFrameNumber.FrameNumber = child.device->CurrentFrameNumber();
        return USBD_STATUS_SUCCESS;
    case URB_FUNCTION_CONTROL_TRANSFER: {
        auto& r = urb->UrbControlTransfer;
        USB_DEFAULT_PIPE_SETUP_PACKET setup;
        std::memcpy(&setup, r.SetupPacket, sizeof(setup));
        // Control rebuilds the setup packet with this length as wLength, so the device is never
        // asked for more than the buffer holds. For example, wLength 255 with a 64-byte buffer
        // asks for 64.
        ULONG length = std::min<ULONG>(r.TransferBufferLength, setup.wLength);
        const USBD_STATUS s = Control(child, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                                      BufferOf(r.TransferBuffer, r.TransferBufferMDL), length);
        r.TransferBufferLength = length;
        return s;
    }
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        return GetDescriptor(child, urb);
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
        return Feature(child, urb);
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
        return ClassOrVendor(child, urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return BulkOrInterrupt(child, urb);
    case URB_FUNCTION_ISOCH_TRANSFER:
        return Isochronous(child, urb);
    default:
        // Becomes STATUS_INVALID_PARAMETER through NtStatusOf.
        return USBD_STATUS_INVALID_URB_FUNCTION;
    }
}

}  // namespace

NTSTATUS ExecuteUrb(BusChild& child, PURB urb)
{
    // A null URB gets no status written, only the returned NTSTATUS.
    if (!urb)
        return STATUS_INVALID_PARAMETER;
    // Acquire pairs with the release store in RemoveChild. Once removal has begun, requests are
    // answered DEVICE_GONE and the backend is not called.
    const USBD_STATUS status = child.gone.load(std::memory_order_acquire) ? USBD_STATUS_DEVICE_GONE : Run(child, urb);
    // The USB status is kept in the URB even on failure, alongside the mapped NTSTATUS.
    urb->UrbHeader.Status = status;
    return NtStatusOf(status);
}

}  // namespace platform::usb
