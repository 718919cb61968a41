#pragma once
// vt-usb's device extension: the shared context first, then what the DFU side captures at start.
#include "contracts/dfu_ioctl.h"
#include "drivers/common/device_context.h"

struct VTUSB_EXTENSION {
    DEVICE_CONTEXT Common;
    UCHAR InstanceDigit;
    USB_INTERFACE_DESCRIPTOR InterfaceDescriptor;  // the first interface of the configuration
    DFU_FUNCTIONAL_FIELDS Dfu;                     // all zero when the configuration has none
    UNICODE_STRING InterfaceLinkName;              // from the interface registration
};
using PVTUSB_EXTENSION = VTUSB_EXTENSION*;

inline PVTUSB_EXTENSION VtExtension(PDEVICE_OBJECT device) { return static_cast<PVTUSB_EXTENSION>(device->DeviceExtension); }

// Driver-wide number of vt-usb device objects in existence.
LONG VtDeviceCount();

// The per-start capture of the interface and DFU functional descriptors.
void VtCaptureDescriptors(PDEVICE_OBJECT device, PUSB_CONFIGURATION_DESCRIPTOR configuration, ULONG length,
                          PUSB_INTERFACE_DESCRIPTOR firstInterface);
// The device-control switch.
NTSTATUS VtDeviceControl(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION stack);

constexpr USHORT VTUSB_VERSION_MAJOR = 1;
constexpr USHORT VTUSB_VERSION_MINOR = 1;
constexpr USHORT VTUSB_VERSION_BUILD = 49;
