// qrnusb's device-control switch: the shared handlers and the SPC codes, one place each.
#include "drivers/common/shared_handlers.h"
#include "drivers/qrnusb/qrnusb_extension.h"

namespace {

// Buffer size that HandleSelectInterface gets for reading the whole configuration; vt-usb passes
// its own value.
constexpr ULONG kWholeConfigurationBuffer = 265;

// What IOCTL_SPC_GET_DRIVER_VERSION reports, built from the contract's version constants.
constexpr SPC_DRIVER_VERSION kDriverVersion{SPC_DRIVER_MAJOR, SPC_DRIVER_MINOR, SPC_DRIVER_BUILD};

}  // namespace

// Routes each control code to one handler. The shared handlers and most SPC requests get only the
// common DEVICE_CONTEXT, while the isochronous codes get the whole extension because they use its
// stream state.
NTSTATUS QrnDeviceControl(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION stack)
{
    PQRNUSB_EXTENSION x = QrnExtension(device);
    PDEVICE_CONTEXT c = &x->Common;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_SPC_GET_PIPE_INFO: return HandleGetPipeInfo(c, irp, stack);
    case IOCTL_SPC_GET_DEVICE_DESCRIPTOR: return HandleGetDeviceDescriptor(c, irp, stack);
    case IOCTL_SPC_GET_CONFIG_DESCRIPTOR: return HandleGetConfigDescriptor(c, irp, stack);
    case IOCTL_SPC_VENDOR_REQUEST: return QrnVendorRequest(c, irp, stack);
    // Succeeds without touching the IRP.
    case IOCTL_SPC_NO_OPERATION: return STATUS_SUCCESS;
    case IOCTL_SPC_BLOCK_DOWNLOAD: return QrnBlockDownload(c, irp, stack);
    case IOCTL_SPC_RESET_PORT: return HandleResetPort(c, irp, stack);
    case IOCTL_SPC_RESET_PIPE: return HandleResetPipe(c, irp, stack);
    case IOCTL_SPC_ABORT_PIPE: return HandleAbortPipe(c, irp, stack);
    case IOCTL_SPC_SELECT_INTERFACE: return HandleSelectInterface(c, irp, stack, kWholeConfigurationBuffer);
    case IOCTL_SPC_GET_STRING_DESCRIPTOR: return HandleGetStringDescriptor(c, irp, stack);
    case IOCTL_SPC_GET_DESCRIPTOR: return HandleGetDescriptorByType(c, irp, stack);
    case IOCTL_SPC_PIPE_READ:
    case IOCTL_SPC_PIPE_WRITE: return QrnPipeTransfer(c, irp, stack);
    case IOCTL_SPC_GET_FRAME_NUMBER: return HandleGetFrameNumber(c, irp, stack);
    case IOCTL_SPC_CONTROL_REQUEST: return QrnControlRequest(c, irp, stack);
    case IOCTL_SPC_GET_LAST_USB_STATUS: return HandleGetLastUsbStatus(c, irp, stack);
    case IOCTL_SPC_ISO_READ:
    case IOCTL_SPC_ISO_WRITE: return QrnIsoTransfer(x, irp, stack);
    case IOCTL_SPC_GET_DRIVER_VERSION: return HandleGetDriverVersion(irp, stack, kDriverVersion);
    case IOCTL_SPC_START_ISO_STREAM: return QrnStartIsoStream(x, irp, stack);
    // Stopping only sets StopStream atomically and returns at once. Nothing here waits for a
    // running stream to end, and the flag is cleared again when a stream starts.
    case IOCTL_SPC_STOP_ISO_STREAM: InterlockedExchange(&x->StopStream, 1); return STATUS_SUCCESS;
    case IOCTL_SPC_READ_ISO_BUFFER: return QrnReadIsoBuffer(x, irp, stack);
    case IOCTL_SPC_SET_FEATURE: return QrnSetFeature(c, irp, stack);
    // Any code not listed is refused.
    default: return STATUS_INVALID_PARAMETER;
    }
}
