// Control transfers, pipe transfers, the vendor request with its generated OUT pattern, the
// 512-byte-piece block download and set feature. Each is one URB (or one per piece), submitted
// and waited for on the caller's thread.
#include "contracts/spc_protocol.h"
#include "drivers/common/lower_requests.h"
#include "drivers/common/shared_handlers.h"
#include "drivers/qrnusb/qrnusb_extension.h"

namespace {

// Type and recipient of SPC_CONTROL_REQUEST to the URB function: the only combinations accepted.
struct ControlKind {
    UCHAR type;
    UCHAR recipient;
    USHORT function;
};
// Eight entries, class and vendor against the four recipients; any other type or recipient finds
// no match and is refused.
constexpr ControlKind kControlKinds[] = {
    {SPC_TYPE_CLASS, SPC_RECIPIENT_DEVICE, URB_FUNCTION_CLASS_DEVICE},
    {SPC_TYPE_CLASS, SPC_RECIPIENT_INTERFACE, URB_FUNCTION_CLASS_INTERFACE},
    {SPC_TYPE_CLASS, SPC_RECIPIENT_ENDPOINT, URB_FUNCTION_CLASS_ENDPOINT},
    {SPC_TYPE_CLASS, SPC_RECIPIENT_OTHER, URB_FUNCTION_CLASS_OTHER},
    {SPC_TYPE_VENDOR, SPC_RECIPIENT_DEVICE, URB_FUNCTION_VENDOR_DEVICE},
    {SPC_TYPE_VENDOR, SPC_RECIPIENT_INTERFACE, URB_FUNCTION_VENDOR_INTERFACE},
    {SPC_TYPE_VENDOR, SPC_RECIPIENT_ENDPOINT, URB_FUNCTION_VENDOR_ENDPOINT},
    {SPC_TYPE_VENDOR, SPC_RECIPIENT_OTHER, URB_FUNCTION_VENDOR_OTHER},
};

// Linear search of kControlKinds. On a miss 'function' is left unchanged, and false tells the
// caller to refuse the request.
bool FunctionFor(UCHAR type, UCHAR recipient, USHORT& function)
{
    for (const auto& k : kControlKinds)
        if (k.type == type && k.recipient == recipient) {
            function = k.function;
            return true;
        }
    return false;
}

// Sends a vendor request addressed to the device, with the driver's own buffer as the data stage
// (none when length is 0). 'transferred' is the length the URB reports back, cut to 'length', or 0
// when submission fails.
NTSTATUS VendorToDevice(PDEVICE_CONTEXT context, bool in, UCHAR request, USHORT value, USHORT index, PVOID data,
                        ULONG length, ULONG& transferred)
{
    URB urb;
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          in ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT, 0, request, value, index,
                          length ? data : nullptr, nullptr, length, nullptr);
    NTSTATUS status = SubmitUrb(context, &urb);
    ULONG n = urb.UrbControlVendorClassRequest.TransferBufferLength;
    transferred = NT_SUCCESS(status) ? (n < length ? n : length) : 0;
    return status;
}

}  // namespace

// Input must be exactly one SPC_CONTROL_REQUEST. Its type and recipient pick the URB function, a
// nonzero direction makes it IN, and the data stage is the IRP's MDL of OutputLength bytes.
// Information is set only on success, to the reported length capped at the output length.
NTSTATUS QrnControlRequest(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (InputLength(stack) != sizeof(SPC_CONTROL_REQUEST)) return STATUS_INVALID_PARAMETER;
    SPC_CONTROL_REQUEST r;
    RtlCopyMemory(&r, SystemBuffer(irp), sizeof r);
    USHORT function;
    if (!FunctionFor(r.type, r.recipient, function)) return STATUS_INVALID_PARAMETER;
    ULONG length = OutputLength(stack);
    // A short transfer is allowed, so a device answering with fewer bytes than asked still
    // succeeds.
    ULONG flags = USBD_SHORT_TRANSFER_OK | (r.direction ? USBD_TRANSFER_DIRECTION_IN : 0);
    URB urb;
    UsbBuildVendorRequest(&urb, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0, r.bRequest, r.wValue,
                          r.wIndex, nullptr, length ? irp->MdlAddress : nullptr, length, nullptr);
    NTSTATUS status = SubmitUrb(context, &urb);
    if (NT_SUCCESS(status)) {
        ULONG n = urb.UrbControlVendorClassRequest.TransferBufferLength;
        irp->IoStatus.Information = n < length ? n : length;
    }
    return status;
}

// The first ULONG of the input picks a pipe of the current interface. Only bulk and interrupt
// pipes with a handle are used, the direction comes from the endpoint address, and the MDL of
// OutputLength bytes may not exceed the pipe's MaximumTransferSize.
NTSTATUS QrnPipeTransfer(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    PUSBD_INTERFACE_INFORMATION info = context->InterfaceInformation;
    // Without interface information no pipe can be named.
    if (!info) return STATUS_UNSUCCESSFUL;
    if (InputLength(stack) < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    ULONG index;
    RtlCopyMemory(&index, SystemBuffer(irp), sizeof index);
    if (index >= info->NumberOfPipes) return STATUS_INVALID_PARAMETER;
    const USBD_PIPE_INFORMATION& pipe = info->Pipes[index];
    if (pipe.PipeType != UsbdPipeTypeBulk && pipe.PipeType != UsbdPipeTypeInterrupt) return STATUS_INVALID_PARAMETER;
    if (!pipe.PipeHandle) return STATUS_UNSUCCESSFUL;
    ULONG length = OutputLength(stack);
    if (length > pipe.MaximumTransferSize) return STATUS_INVALID_PARAMETER;
    ULONG flags = USBD_SHORT_TRANSFER_OK | (USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress) ? USBD_TRANSFER_DIRECTION_IN : 0);
    URB urb;
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe.PipeHandle, nullptr,
                                           length ? irp->MdlAddress : nullptr, length, flags, nullptr);
    NTSTATUS status = SubmitUrb(context, &urb);
    if (NT_SUCCESS(status)) {
        ULONG n = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
        irp->IoStatus.Information = n < length ? n : length;
    }
    return status;
}

// Returns STATUS_SUCCESS whenever the input is long enough, whatever the device answered; the
// caller sees the outcome only through Information on IN requests.
NTSTATUS QrnVendorRequest(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (InputLength(stack) < sizeof(SPC_VENDOR_REQUEST)) return STATUS_INVALID_PARAMETER;
    SPC_VENDOR_REQUEST r;
    RtlCopyMemory(&r, SystemBuffer(irp), sizeof r);
    // The data stage is the driver's own buffer in both directions: an IN reply longer than the
    // caller's output is cut to it, never written past it.
    UCHAR* data = nullptr;
    if (r.wLength) {
        data = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, r.wLength, 0));
        if (!data) return STATUS_SUCCESS;  // nothing sent, no bytes returned
    }
    ULONG transferred = 0;
    if (r.direction) {
        VendorToDevice(context, true, r.bRequest, r.wValue, r.wIndex, data, r.wLength, transferred);
        ULONG fits = OutputLength(stack);
        // wLength 64, device returns 20, output 16: 16 bytes are copied back and Information is
        // 16.
        ULONG n = transferred < fits ? transferred : fits;
        if (n) RtlCopyMemory(SystemBuffer(irp), data, n);
        irp->IoStatus.Information = n;
    } else {
        // OUT data: a single byte comes from r.data. Longer stages get the counting pattern k &
        // 0xFF, so wLength 300 sends 0..255 then 0..43.
        if (r.wLength == 1)
            data[0] = r.data;
        else
            for (ULONG k = 0; k < r.wLength; ++k) data[k] = static_cast<UCHAR>(k & 0xFF);
        VendorToDevice(context, false, r.bRequest, r.wValue, r.wIndex, data, r.wLength, transferred);
    }
    if (data) ExFreePool(data);
    return STATUS_SUCCESS;
}

NTSTATUS QrnBlockDownload(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    // Whole 512-byte pieces only; what the device made of them is not reported.
    ULONG pieces = InputLength(stack) / SPC_BLOCK_DOWNLOAD_PIECE;
    // Piece k goes out from offset k * SPC_BLOCK_DOWNLOAD_PIECE, with that offset cut to 16 bits
    // as the request's value. With 512-byte pieces, 1300 input bytes send 2 pieces at values 0 and
    // 512.
    for (ULONG k = 0; k < pieces; ++k) {
        ULONG transferred;
        VendorToDevice(context, false, SPC_BLOCK_DOWNLOAD_REQUEST, static_cast<USHORT>(k * SPC_BLOCK_DOWNLOAD_PIECE), 0,
                       SystemBuffer(irp) + k * SPC_BLOCK_DOWNLOAD_PIECE, SPC_BLOCK_DOWNLOAD_PIECE, transferred);
    }
    return STATUS_SUCCESS;
}

// Input must be exactly 4 bytes: a little-endian feature selector, then a little-endian index, so
// bytes 01 00 02 00 set feature 1 at index 2. The URB's status is returned as is and Information
// is left untouched.
NTSTATUS QrnSetFeature(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (InputLength(stack) != 4) return STATUS_INVALID_PARAMETER;
    const UCHAR* in = SystemBuffer(irp);
    URB urb;
    UsbBuildFeatureRequest(&urb, URB_FUNCTION_SET_FEATURE_TO_DEVICE, static_cast<USHORT>(in[0] | in[1] << 8),
                           static_cast<USHORT>(in[2] | in[3] << 8), nullptr);
    return SubmitUrb(context, &urb);
}
