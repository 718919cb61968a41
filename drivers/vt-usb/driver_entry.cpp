// vt-usb: the DFU-class function driver. Its device objects are unnamed and found through the
// device interface; each also gets a DOS link "\DosDevices\vtift-N" (N the first free digit).
#include "drivers/common/driver_personality.h"
#include "drivers/common/skeleton.h"
#include "drivers/vt-usb/vtusb_extension.h"

namespace {

volatile LONG g_deviceCount = 0;

NTSTATUS Added(PDEVICE_OBJECT device, PDEVICE_OBJECT pdo, UCHAR digit)
{
    PVTUSB_EXTENSION x = VtExtension(device);
    x->InstanceDigit = digit;
    return IoRegisterDeviceInterface(pdo, &GUID_CLASS_VTUSB_DFU, nullptr, &x->InterfaceLinkName);
}

void Unadd(PDEVICE_OBJECT device) { RtlFreeUnicodeString(&VtExtension(device)->InterfaceLinkName); }

void Attached(PDEVICE_OBJECT) { InterlockedIncrement(&g_deviceCount); }

void Started(PDEVICE_OBJECT device) { IoSetDeviceInterfaceState(&VtExtension(device)->InterfaceLinkName, TRUE); }

void Removed(PDEVICE_OBJECT device)
{
    PVTUSB_EXTENSION x = VtExtension(device);
    IoSetDeviceInterfaceState(&x->InterfaceLinkName, FALSE);
    RtlFreeUnicodeString(&x->InterfaceLinkName);
    InterlockedDecrement(&g_deviceCount);
}

const DRIVER_PERSONALITY kVtUsb = {
    u"\\DosDevices\\vtift-0",
    u"\\Device\\vtift-0",
    FALSE,  // unnamed device object: the link points at a name no object bears
    sizeof(VTUSB_EXTENSION),
    0,
    255,
    TRUE,  // surprise removal tears the device down (and takes the interface out of the lists)
    Added,
    Unadd,
    Attached,
    VtCaptureDescriptors,
    Started,
    Removed,
    VtDeviceControl,
};

}  // namespace

const DRIVER_PERSONALITY& DriverPersonality() { return kVtUsb; }

LONG VtDeviceCount() { return g_deviceCount; }

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    SkeletonInstall(driver);
    return STATUS_SUCCESS;
}
