#pragma once
// Where vt-usb and qrnusb differ inside the shared skeleton. Each driver module defines
// DriverPersonality() once; the skeleton asks it at the points that differ.
#include "drivers/common/device_context.h"

struct DRIVER_PERSONALITY {
    const WCHAR* DosLinkPattern;     // u"\\DosDevices\\vtift-0": last character replaced by the digit
    const WCHAR* DeviceNamePattern;  // u"\\Device\\vtift-0"
    BOOLEAN NamedDeviceObject;       // qrnusb names its device objects, vt-usb does not
    ULONG ExtensionSize;             // >= sizeof(DEVICE_CONTEXT), the context first
    ULONG ConfigurationExtraBytes;   // asked beyond wTotalLength at start (qrnusb 16)
    ULONG WholeConfigurationBuffer;  // first read of the whole configuration (vt-usb 255, qrnusb 265)
    BOOLEAN SurpriseRemovalRemoves;  // vt-usb tears down on surprise removal already

    // After the device object and its link exist; may fail add-device (the skeleton cleans up).
    NTSTATUS (*Added)(PDEVICE_OBJECT device, PDEVICE_OBJECT pdo, UCHAR digit);
    // Undoes Added when add-device fails after it.
    void (*Unadd)(PDEVICE_OBJECT device);
    // Add-device finished (the device count of vt-usb).
    void (*Attached)(PDEVICE_OBJECT device);
    // Start read the configuration: keep what the driver needs from it.
    void (*Capture)(PDEVICE_OBJECT device, PUSB_CONFIGURATION_DESCRIPTOR configuration, ULONG length,
                    PUSB_INTERFACE_DESCRIPTOR firstInterface);
    // Start succeeded (vt-usb enables its device interface).
    void (*Started)(PDEVICE_OBJECT device);
    // Removal, after requests in progress ended (vt-usb disables its interface, counts down).
    void (*Removed)(PDEVICE_OBJECT device);
    // The driver's device-control switch: returns the status, sets irp->IoStatus.Information.
    NTSTATUS (*Control)(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION stack);
};

const DRIVER_PERSONALITY& DriverPersonality();
