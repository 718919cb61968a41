// qrnusb: the SPC-class function driver. Each vendor SPC interface of a printer gets a device
// object named "\Device\qrnft-N" with the DOS link "\DosDevices\qrnft-N" (N the first free digit).
#include "drivers/common/driver_personality.h"
#include "drivers/common/skeleton.h"
#include "drivers/qrnusb/qrnusb_extension.h"

namespace {

NTSTATUS Added(PDEVICE_OBJECT device, PDEVICE_OBJECT, UCHAR)
{
    KeInitializeSpinLock(&QrnExtension(device)->StreamLock);
    return STATUS_SUCCESS;
}

void Removed(PDEVICE_OBJECT device) { QrnReapStreams(QrnExtension(device), true); }

const DRIVER_PERSONALITY kQrnUsb = {
    u"\\DosDevices\\qrnft-0",
    u"\\Device\\qrnft-0",
    TRUE,  // named device objects: user mode opens them by their DOS link
    sizeof(QRNUSB_EXTENSION),
    16,    // start asks wTotalLength + 16 bytes of the configuration
    265,
    FALSE,  // surprise removal is passed down; removal tears the device down
    Added,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Removed,
    QrnDeviceControl,
};

}  // namespace

const DRIVER_PERSONALITY& DriverPersonality() { return kQrnUsb; }

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    SkeletonInstall(driver);
    return STATUS_SUCCESS;
}
