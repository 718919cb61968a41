#pragma once
// The shared skeleton's entry points: a driver's DriverEntry installs these.
#include "platform/kernel/wdm.h"

NTSTATUS SkeletonAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
NTSTATUS SkeletonDispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS SkeletonDispatchPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS SkeletonDispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS SkeletonDispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS SkeletonDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
void SkeletonUnload(PDRIVER_OBJECT driver);

// Installs every routine above in the driver object.
void SkeletonInstall(PDRIVER_OBJECT driver);
