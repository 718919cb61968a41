// vt-usb's device-control switch: the DFU class requests, its own codes and the shared handlers.
#include "drivers/common/lower_requests.h"
#include "drivers/common/shared_handlers.h"
#include "drivers/vt-usb/vtusb_extension.h"

namespace {

// Buffer size for reading the whole configuration, used by select-interface and by
// GetInterfaceDescriptor.
constexpr ULONG kWholeConfigurationBuffer = 255;

// One DFU class request to the captured interface. Returns the request's status; 'transferred'
// gets the bytes of the data stage (0 after a failure).
NTSTATUS ClassRequest(PVTUSB_EXTENSION x, bool in, UCHAR request, USHORT value, PVOID data, USHORT length,
                      ULONG& transferred)
{
    URB urb;
    // Addressed to the interface captured at start: its bInterfaceNumber goes in as the index, and
    // the request-type byte is the DFU IN or OUT constant matching the direction.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          in ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT,
                          in ? DFU_REQUEST_TYPE_IN : DFU_REQUEST_TYPE_OUT, request, value,
                          x->InterfaceDescriptor.bInterfaceNumber, length ? data : nullptr, nullptr, length, nullptr);
    NTSTATUS status = SubmitUrb(&x->Common, &urb);
    ULONG n = urb.UrbControlVendorClassRequest.TransferBufferLength;
    transferred = NT_SUCCESS(status) ? (n < length ? n : length) : 0;
    return status;
}

NTSTATUS Detach(PVTUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack)
{
    // The outcome is not reported; an input that is not exactly the 16-bit time-out sends nothing.
    if (InputLength(stack) != sizeof(USHORT)) return STATUS_SUCCESS;
    USHORT timeout;
    RtlCopyMemory(&timeout, SystemBuffer(irp), sizeof timeout);
    ULONG n;
    // The time-out travels as the request's value, with no data stage.
    ClassRequest(x, false, DFU_DETACH, timeout, nullptr, 0, n);
    return STATUS_SUCCESS;
}

// The DNLOAD/UPLOAD header; false when the buffer cannot hold 4 + wLength bytes.
bool TransferHeader(PIRP irp, ULONG bufferLength, USHORT& block, USHORT& length)
{
    // Too short for the header: block and length stay unset.
    if (bufferLength < DFU_TRANSFER_HEADER_SIZE) return false;
    auto* t = reinterpret_cast<DFU_TRANSFER_BUFFER*>(SystemBuffer(irp));
    block = t->wBlockNum;
    length = t->wLength;
    // With wLength 64 the buffer needs DFU_TRANSFER_HEADER_SIZE + 64 bytes. Block and length are
    // filled in even when this returns false.
    return bufferLength >= DFU_TRANSFER_HEADER_SIZE + length;
}

// The input carries the header and then the data, and the block number goes out as the value.
// Information is the whole output length whether or not the device took the bytes, and the
// request's status is returned.
NTSTATUS Dnload(PVTUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack)
{
    USHORT block, length;
    if (!TransferHeader(irp, InputLength(stack), block, length)) return STATUS_INVALID_PARAMETER;
    ULONG n;
    NTSTATUS status = ClassRequest(x, false, DFU_DNLOAD, block, SystemBuffer(irp) + DFU_TRANSFER_HEADER_SIZE, length, n);
    irp->IoStatus.Information = OutputLength(stack);
    return status;
}

NTSTATUS Upload(PVTUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack)
{
    // The header comes in the input; the data goes back through the output, which must hold it.
    USHORT block, length;
    // The input check only makes sure a header is present. The header is then read from the system
    // buffer and measured against the output length.
    if (InputLength(stack) < DFU_TRANSFER_HEADER_SIZE || !TransferHeader(irp, OutputLength(stack), block, length))
        return STATUS_INVALID_PARAMETER;
    ULONG received;
    NTSTATUS status = ClassRequest(x, true, DFU_UPLOAD, block, SystemBuffer(irp) + DFU_TRANSFER_HEADER_SIZE, length, received);
    // wLength is rewritten to the bytes actually received (0 after a failure), so the caller can
    // tell a short upload.
    reinterpret_cast<DFU_TRANSFER_BUFFER*>(SystemBuffer(irp))->wLength = static_cast<USHORT>(received);
    irp->IoStatus.Information = OutputLength(stack);
    return status;
}

// GETSTATE and GETSTATUS: a fixed-size reply into the output.
NTSTATUS ReadReply(PVTUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack, UCHAR request, USHORT size)
{
    // GETSTATE asks for 1 byte and GETSTATUS for sizeof(DFUSTATUS); a smaller output is refused
    // before anything is sent.
    if (OutputLength(stack) < size) return STATUS_INVALID_PARAMETER;
    ULONG received;
    NTSTATUS status = ClassRequest(x, true, request, 0, SystemBuffer(irp), size, received);
    irp->IoStatus.Information = received;
    // Why the request failed goes up as it came: a printer that left is not a stalled request.
    if (!NT_SUCCESS(status)) return status;
    // A request that succeeded with no data still counts as a failure here.
    return received ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Sends 'request' with value 0 and no data stage; its status is the result.
NTSTATUS PlainRequest(PVTUSB_EXTENSION x, UCHAR request)
{
    ULONG n;
    return ClassRequest(x, false, request, 0, nullptr, 0, n);
}

// Answers from the copies captured at start, with no device traffic. The zeroed struct leaves
// padding and any uncaptured field zero.
NTSTATUS GetDfuDescriptors(PVTUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (OutputLength(stack) < sizeof(_DFU_DESCRIPTORS)) return STATUS_INVALID_PARAMETER;
    _DFU_DESCRIPTORS d{};
    d.InterfaceDescriptor = x->InterfaceDescriptor;
    d.DfuFunctionalDescriptor = x->Dfu;
    RtlCopyMemory(SystemBuffer(irp), &d, sizeof d);
    irp->IoStatus.Information = sizeof d;
    return STATUS_SUCCESS;
}

NTSTATUS GetDeviceCount(PIRP irp, PIO_STACK_LOCATION stack)
{
    if (OutputLength(stack) == 0) return STATUS_UNSUCCESSFUL;
    // Only the low byte is written (a count of 300 reads as 44), while Information reports the
    // whole output length.
    SystemBuffer(irp)[0] = static_cast<UCHAR>(VtDeviceCount() & 0xFF);
    irp->IoStatus.Information = OutputLength(stack);
    return STATUS_SUCCESS;
}

NTSTATUS GetInterfaceDescriptor(PVTUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (OutputLength(stack) < sizeof(USB_INTERFACE_DESCRIPTOR)) return STATUS_INVALID_PARAMETER;
    // Reads the whole configuration again rather than using the captured copy, then looks up the
    // captured interface number at alternate setting 0. The buffer is freed on both outcomes.
    PUSB_CONFIGURATION_DESCRIPTOR configuration = ReadWholeConfiguration(&x->Common, kWholeConfigurationBuffer);
    if (!configuration) return STATUS_UNSUCCESSFUL;
    PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, x->InterfaceDescriptor.bInterfaceNumber, 0, -1, -1, -1);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (interface) {
        RtlCopyMemory(SystemBuffer(irp), interface, sizeof(USB_INTERFACE_DESCRIPTOR));
        irp->IoStatus.Information = sizeof(USB_INTERFACE_DESCRIPTOR);
        status = STATUS_SUCCESS;
    }
    ExFreePool(configuration);
    return status;
}

// What IOCTL_DFU_GET_DRIVER_VERSION reports.
constexpr _VTUSB_DRIVER_VERSION kDriverVersion{VTUSB_VERSION_MAJOR, VTUSB_VERSION_MINOR, VTUSB_VERSION_BUILD};

}  // namespace

// Routes each DFU code. Shared handlers get the common DEVICE_CONTEXT, the DFU requests get the
// whole extension for its captured descriptors, and GET_DEVICE_COUNT needs neither. There are no
// pipe or isochronous transfer codes, and anything unlisted is refused.
NTSTATUS VtDeviceControl(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION stack)
{
    PVTUSB_EXTENSION x = VtExtension(device);
    PDEVICE_CONTEXT c = &x->Common;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_DFU_GET_PIPE_INFO: return HandleGetPipeInfo(c, irp, stack);
    case IOCTL_DFU_GET_DEVICE_DESCRIPTOR: return HandleGetDeviceDescriptor(c, irp, stack);
    case IOCTL_DFU_GET_CONFIG_DESCRIPTOR: return HandleGetConfigDescriptor(c, irp, stack);
    case IOCTL_DFU_NO_OPERATION: return STATUS_SUCCESS;
    case IOCTL_DFU_RESET_PORT: return HandleResetPort(c, irp, stack);
    case IOCTL_DFU_RESET_PIPE: return HandleResetPipe(c, irp, stack);
    case IOCTL_DFU_ABORT_PIPE: return HandleAbortPipe(c, irp, stack);
    case IOCTL_DFU_SELECT_INTERFACE: return HandleSelectInterface(c, irp, stack, kWholeConfigurationBuffer);
    case IOCTL_DFU_GET_STRING_DESCRIPTOR: return HandleGetStringDescriptor(c, irp, stack);
    case IOCTL_DFU_GET_DESCRIPTOR: return HandleGetDescriptorByType(c, irp, stack);
    case IOCTL_DFU_GET_FRAME_NUMBER: return HandleGetFrameNumber(c, irp, stack);
    case IOCTL_DFU_GET_LAST_USB_STATUS: return HandleGetLastUsbStatus(c, irp, stack);
    case IOCTL_DFU_GET_DRIVER_VERSION: return HandleGetDriverVersion(irp, stack, kDriverVersion);
    case IOCTL_DFU_DETACH: return Detach(x, irp, stack);
    case IOCTL_DFU_GET_DFU_DESCRIPTORS: return GetDfuDescriptors(x, irp, stack);
    case IOCTL_DFU_GETSTATE: return ReadReply(x, irp, stack, DFU_GETSTATE, 1);
    case IOCTL_DFU_GETSTATUS: return ReadReply(x, irp, stack, DFU_GETSTATUS, sizeof(DFUSTATUS));
    case IOCTL_DFU_CLRSTATUS: return PlainRequest(x, DFU_CLRSTATUS);
    case IOCTL_DFU_ABORT: return PlainRequest(x, DFU_ABORT);
    case IOCTL_DFU_UPLOAD: return Upload(x, irp, stack);
    case IOCTL_DFU_DNLOAD: return Dnload(x, irp, stack);
    case IOCTL_DFU_GET_DEVICE_COUNT: return GetDeviceCount(irp, stack);
    case IOCTL_DFU_GET_INTERFACE_DESCRIPTOR: return GetInterfaceDescriptor(x, irp, stack);
    case IOCTL_DFU_CYCLE_PORT: return HandleCyclePort(c, irp, stack);
    default: return STATUS_INVALID_PARAMETER;
    }
}
