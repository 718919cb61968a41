#pragma once
// qrnusb's device extension: the shared context first, then the isochronous streaming state.
#include "contracts/spc_ioctl.h"
#include "drivers/common/device_context.h"

struct ISO_STREAM;

struct QRNUSB_EXTENSION {
    DEVICE_CONTEXT Common;
    volatile LONG StopStream;   // set by IOCTL_SPC_STOP_ISO_STREAM, cleared when a stream starts
    KSPIN_LOCK StreamLock;      // guards Stream (the stream whose rings READ_ISO_BUFFER sees)
    ISO_STREAM* Stream;
    struct ISO_PUMPS* Pumps;    // block threads of streams, joined at the next start and at removal
};
using PQRNUSB_EXTENSION = QRNUSB_EXTENSION*;

inline PQRNUSB_EXTENSION QrnExtension(PDEVICE_OBJECT device) { return static_cast<PQRNUSB_EXTENSION>(device->DeviceExtension); }

// The device-control switch.
NTSTATUS QrnDeviceControl(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION stack);

// Control, pipe, vendor, block-download and set-feature requests (spc_transfers.cpp).
NTSTATUS QrnControlRequest(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS QrnPipeTransfer(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS QrnVendorRequest(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS QrnBlockDownload(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS QrnSetFeature(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack);

// The isochronous engine (iso_engine.cpp).
NTSTATUS QrnIsoTransfer(PQRNUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS QrnStartIsoStream(PQRNUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS QrnReadIsoBuffer(PQRNUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack);
// Removal: every stream has ended (removal waited for it); join and free its block threads.
void QrnReapStreams(PQRNUSB_EXTENSION x, bool all);
