#pragma once
// The fields of each USB and DFU descriptor, once: the panel's dump lines and kestrun-dfu's
// report both print from these tables, so a field is never shown by one and missed by the other.
#include "contracts/dfu_ioctl.h"
#include "platform/usb/usb_records.h"

template <class Descriptor>
struct DescriptorField {
    const char* key;          // the field's name, as kestrun-dfu reports it
    const char* traceFormat;  // the panel's dump line, with the design's own spelling and base
    int reportHexDigits;      // kestrun-dfu: 0 reports a number, otherwise "0x" and this many digits
    unsigned (*value)(const Descriptor&);
    // The DFU Descriptor dump prints the interface part with its own line where it differs.
    const char* dfuDumpFormat = nullptr;
};

#define KESTRUN_DESCRIPTOR_FIELD(D, member, ...) \
    DescriptorField<D> { #member, __VA_ARGS__, [](const D& d) -> unsigned { return d.member; } }
#define KESTRUN_DESCRIPTOR_FIELD_IN_DFU_DUMP(D, member, format, hex, dfuFormat) \
    DescriptorField<D> { #member, format, hex, [](const D& d) -> unsigned { return d.member; }, dfuFormat }

// bcdUSB and bcdDevice are decimal in the panel's dump (0x0200 shows as 512), as the design has it.
inline constexpr DescriptorField<USB_DEVICE_DESCRIPTOR> kDeviceDescriptorFields[] = {
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bLength, "bLength: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bDescriptorType, "bDescriptorType: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bcdUSB, "bcdUSB: %d", 4),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bDeviceClass, "bDeviceClass: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bDeviceSubClass, "bDeviceSubClass: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bDeviceProtocol, "bDeviceProtocol: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bMaxPacketSize0, "bMaxPacketSize0: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, idVendor, "idVendor: 0x%x", 4),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, idProduct, "idProduct: 0x%x", 4),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bcdDevice, "bcdDevice: %d", 4),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, iManufacturer, "iManufacturer: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, iProduct, "iProduct: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, iSerialNumber, "iSerialNumber: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_DEVICE_DESCRIPTOR, bNumConfigurations, "bNumConfigurations: %d", 0),
};

inline constexpr DescriptorField<USB_CONFIGURATION_DESCRIPTOR> kConfigDescriptorFields[] = {
    KESTRUN_DESCRIPTOR_FIELD(USB_CONFIGURATION_DESCRIPTOR, bLength, "bLength: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_CONFIGURATION_DESCRIPTOR, bDescriptorType, "bDescriptorType: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_CONFIGURATION_DESCRIPTOR, wTotalLength, "wTotalLength: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_CONFIGURATION_DESCRIPTOR, bNumInterfaces, "bNumInterfaces: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_CONFIGURATION_DESCRIPTOR, bConfigurationValue, "bConfigurationValue: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_CONFIGURATION_DESCRIPTOR, iConfiguration, "iConfiguration: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_CONFIGURATION_DESCRIPTOR, bmAttributes, "bmAttributes: 0x%x", 2),
    KESTRUN_DESCRIPTOR_FIELD(USB_CONFIGURATION_DESCRIPTOR, MaxPower, "MaxPower: %d", 0),
};

// The design's DFU Descriptor dump prints bNumEndpoints in decimal, its Interface Descriptor dump in hex.
inline constexpr DescriptorField<USB_INTERFACE_DESCRIPTOR> kInterfaceDescriptorFields[] = {
    KESTRUN_DESCRIPTOR_FIELD(USB_INTERFACE_DESCRIPTOR, bLength, "bLength: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_INTERFACE_DESCRIPTOR, bDescriptorType, "bDescriptorType: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_INTERFACE_DESCRIPTOR, bInterfaceNumber, "bInterfaceNumber: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_INTERFACE_DESCRIPTOR, bAlternateSetting, "bAlternateSetting: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD_IN_DFU_DUMP(USB_INTERFACE_DESCRIPTOR, bNumEndpoints, "bNumEndpoints: 0x%x", 0, "bNumEndpoints: %d"),
    KESTRUN_DESCRIPTOR_FIELD(USB_INTERFACE_DESCRIPTOR, bInterfaceClass, "bInterfaceClass: 0x%x", 2),
    KESTRUN_DESCRIPTOR_FIELD(USB_INTERFACE_DESCRIPTOR, bInterfaceSubClass, "bInterfaceSubClass: 0x%x", 2),
    KESTRUN_DESCRIPTOR_FIELD(USB_INTERFACE_DESCRIPTOR, bInterfaceProtocol, "bInterfaceProtocol: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD(USB_INTERFACE_DESCRIPTOR, iInterface, "iInterface: 0x%x", 0),
};

// "wTransfertSize" is the design's spelling in the dump; the report uses the standard's name.
inline constexpr DescriptorField<DFU_FUNCTIONAL_FIELDS> kDfuFunctionalDescriptorFields[] = {
    KESTRUN_DESCRIPTOR_FIELD(DFU_FUNCTIONAL_FIELDS, bLength, "bLength: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(DFU_FUNCTIONAL_FIELDS, bDescriptorType, "bDescriptorType: 0x%x", 2),
    KESTRUN_DESCRIPTOR_FIELD(DFU_FUNCTIONAL_FIELDS, bmAttributes, "bmAttributes: 0x%x", 2),
    KESTRUN_DESCRIPTOR_FIELD(DFU_FUNCTIONAL_FIELDS, wDetachTimeOut, "wDetachTimeOut: 0x%x", 0),
    KESTRUN_DESCRIPTOR_FIELD(DFU_FUNCTIONAL_FIELDS, wTransferSize, "wTransfertSize: %d", 0),
    KESTRUN_DESCRIPTOR_FIELD(DFU_FUNCTIONAL_FIELDS, bcdDFUVersion, "bcdDFUVersion: 0x%x", 4),
};

#undef KESTRUN_DESCRIPTOR_FIELD
#undef KESTRUN_DESCRIPTOR_FIELD_IN_DFU_DUMP
