#pragma once
// Control-code handlers that vt-usb and qrnusb share (their codes have the same values in both
// contracts). Each returns the status and sets irp->IoStatus.Information; none reads or writes
// past the lengths the stack location gives.
#include "drivers/common/device_context.h"

NTSTATUS HandleGetPipeInfo(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleGetDeviceDescriptor(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleGetConfigDescriptor(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleResetPort(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleCyclePort(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleResetPipe(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleAbortPipe(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
// wholeConfigurationBuffer: size of the first read of the configuration (255 or 265).
NTSTATUS HandleSelectInterface(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack, ULONG wholeConfigurationBuffer);
NTSTATUS HandleGetStringDescriptor(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleGetDescriptorByType(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleGetFrameNumber(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS HandleGetLastUsbStatus(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);

inline ULONG InputLength(PIO_STACK_LOCATION s) { return s->Parameters.DeviceIoControl.InputBufferLength; }
inline ULONG OutputLength(PIO_STACK_LOCATION s) { return s->Parameters.DeviceIoControl.OutputBufferLength; }
inline UCHAR* SystemBuffer(PIRP irp) { return static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer); }

// Each driver's version record in its own contract's layout; an output too short for it fails.
template <class Version>
NTSTATUS HandleGetDriverVersion(PIRP irp, PIO_STACK_LOCATION stack, const Version& version)
{
    if (OutputLength(stack) < sizeof version) return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(SystemBuffer(irp), &version, sizeof version);
    irp->IoStatus.Information = sizeof version;
    return STATUS_SUCCESS;
}
