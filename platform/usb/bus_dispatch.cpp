// What a bus PDO answers to the requests its function driver passes down. Every request
// completes here, on the caller's thread.
#include "platform/usb/bus_child.h"
#include "platform/usb/usb_host.h"

namespace platform::usb {
namespace {

// Stores the status in the IRP, completes it and returns that same status, so each dispatch branch
// can return the call's result; the IRP must not be touched afterwards.
NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace

NTSTATUS BusDispatchPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    auto* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        // These state changes need no work on the PDO, so each is completed at once with success.
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_CAPABILITIES: {
        auto* caps = stack->Parameters.DeviceCapabilities.Capabilities;
        if (caps) {
            caps->Removable = 1;
            caps->UniqueID = 0;
            // A composite child reports its interface number as its address (interface 2 gives
            // Address 2); a whole device reports 0.
            caps->Address = ChildOf(pdo)->composite ? ChildOf(pdo)->interfaceNumber : 0;
        }
        return Complete(irp, STATUS_SUCCESS);
    }
    default:
        // Minor codes not handled here complete with whatever status the IRP already carries,
        // unchanged.
        return Complete(irp, irp->IoStatus.Status);
    }
}

NTSTATUS BusDispatchPower(PDEVICE_OBJECT, PIRP irp)
{
    // The next power IRP is let through before this one completes; every power request succeeds.
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS BusDispatchInternalControl(PDEVICE_OBJECT pdo, PIRP irp)
{
    BusChild& child = *ChildOf(pdo);
    auto* stack = IoGetCurrentIrpStackLocation(irp);
    // Cleared first, so no branch reports a byte count left over from before.
    irp->IoStatus.Information = 0;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        // The URB's own NT status becomes the IRP's status.
        return Complete(irp, ExecuteUrb(child, static_cast<PURB>(stack->Parameters.Others.Argument1)));
    case IOCTL_INTERNAL_USB_RESET_PORT:
    case IOCTL_INTERNAL_USB_CYCLE_PORT: {
        // A child that has left the bus fails here without calling its device.
        if (child.gone.load())
            return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
        const bool cycle = stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_CYCLE_PORT;
        const USBD_STATUS s = cycle ? child.device->CyclePort() : child.device->ResetPort();
        // The device leaves the bus and enumerates again; the hotplug thread does that after
        // this request has completed.
        UsbHost::Instance().Reenumerate(child.device.get());
        // Reenumerate is asked for whatever the reset or cycle returned; only the success of that
        // USBD status decides between success and failure here.
        return Complete(irp, USBD_SUCCESS(s) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* word = static_cast<ULONG*>(stack->Parameters.Others.Argument1);
        if (word)
            *word = child.gone.load() ? 0 : (USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
        return Complete(irp, STATUS_SUCCESS);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

}  // namespace platform::usb
