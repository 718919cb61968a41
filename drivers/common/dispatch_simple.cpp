// Create, close, power, device control and the driver entry wiring of the skeleton.
#include "drivers/common/driver_personality.h"
#include "drivers/common/lower_requests.h"
#include "drivers/common/pending_requests.h"
#include "drivers/common/skeleton.h"

NTSTATUS SkeletonDispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    PDEVICE_CONTEXT context = ContextOf(device);
    if (!IsStarted(context)) return CompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
    if (PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject) KeepHandleUsbStatus(file, 0);
    InterlockedIncrement(&context->OpenHandles);
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS SkeletonDispatchClose(PDEVICE_OBJECT device, PIRP irp)
{
    InterlockedDecrement(&ContextOf(device)->OpenHandles);
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

// Power passes down unchanged. The request is not touched after the call: had the lower driver
// completed it meanwhile, it may be gone; completion carries a pending mark up by itself.
NTSTATUS SkeletonDispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCopyCurrentIrpStackLocationToNext(irp);
    PoStartNextPowerIrp(irp);
    return PoCallDriver(ContextOf(device)->LowerDeviceObject, irp);
}

NTSTATUS SkeletonDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    PDEVICE_CONTEXT context = ContextOf(device);
    if (!IncrementPendingRequests(context)) return CompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    NTSTATUS status;
    {
        RequestUsbStatus scope(IoGetCurrentIrpStackLocation(irp));
        status = DriverPersonality().Control(device, irp, IoGetCurrentIrpStackLocation(irp));
    }
    DecrementPendingRequests(context);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void SkeletonUnload(PDRIVER_OBJECT) {}

void SkeletonInstall(PDRIVER_OBJECT driver)
{
    driver->MajorFunction[IRP_MJ_CREATE] = SkeletonDispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = SkeletonDispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = SkeletonDispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = SkeletonDispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = SkeletonDispatchPower;
    driver->DriverUnload = SkeletonUnload;
    driver->DriverExtension->AddDevice = SkeletonAddDevice;
}
