#pragma once
// USB request blocks (URBs): what a function driver sends down its stack with
// IOCTL_INTERNAL_USB_SUBMIT_URB, laid out as the 64-bit USB stack lays them out (the drivers
// state and check these sizes), the USBD status codes, and the builder and parsing helpers.
#include <cstddef>

#include "platform/usb/usb_records.h"
#include "platform/win/types.h"

// Memory descriptor list of the kernel's direct I/O; defined by platform/kernel.
struct _MDL;
using PMDL = _MDL*;

using USBD_STATUS = LONG;
using USBD_PIPE_HANDLE = void*;
using USBD_CONFIGURATION_HANDLE = void*;
using USBD_INTERFACE_HANDLE = void*;

// ---- USBD status codes ----
constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
constexpr USBD_STATUS USBD_STATUS_CRC = static_cast<LONG>(0xC0000001);
constexpr USBD_STATUS USBD_STATUS_BTSTUFF = static_cast<LONG>(0xC0000002);
constexpr USBD_STATUS USBD_STATUS_DATA_TOGGLE_MISMATCH = static_cast<LONG>(0xC0000003);
constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<LONG>(0xC0000004);
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<LONG>(0xC0000005);
constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = static_cast<LONG>(0xC0000008);
constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = static_cast<LONG>(0xC0000009);
constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = static_cast<LONG>(0xC000000C);
constexpr USBD_STATUS USBD_STATUS_BABBLE_DETECTED = static_cast<LONG>(0xC0000012);
constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = static_cast<LONG>(0xC0000030);
constexpr USBD_STATUS USBD_STATUS_NO_MEMORY = static_cast<LONG>(0x80000100);
constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<LONG>(0x80000200);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<LONG>(0x80000300);
constexpr USBD_STATUS USBD_STATUS_REQUEST_FAILED = static_cast<LONG>(0x80000500);
constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<LONG>(0x80000600);
constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = static_cast<LONG>(0x80000900);
constexpr USBD_STATUS USBD_STATUS_NOT_SUPPORTED = static_cast<LONG>(0xC0000E00);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<LONG>(0xC0007000);
constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<LONG>(0xC0010000);
constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = static_cast<LONG>(0xC0020000);

constexpr bool USBD_SUCCESS(USBD_STATUS s) { return s >= 0; }
constexpr bool USBD_PENDING(USBD_STATUS s) { return (static_cast<ULONG>(s) >> 30) == 1; }
constexpr bool USBD_ERROR(USBD_STATUS s) { return s < 0; }
// Name of a status for traces and the tool ("USBD_STATUS_STALL_PID"); "USBD_STATUS_0x........" if unknown.
const char* UsbdStatusName(USBD_STATUS status);

// ---- URB function codes ----
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE = 0x000C;
constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_DEVICE = 0x000D;
constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_INTERFACE = 0x000E;
constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_ENDPOINT = 0x000F;
constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE = 0x0010;
constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE = 0x0011;
constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT = 0x0012;
constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_DEVICE = 0x0013;
constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
constexpr USHORT URB_FUNCTION_RESET_PIPE = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
constexpr USHORT URB_FUNCTION_CLASS_OTHER = 0x001F;
constexpr USHORT URB_FUNCTION_VENDOR_OTHER = 0x0020;
constexpr USHORT URB_FUNCTION_GET_CONFIGURATION = 0x0026;
constexpr USHORT URB_FUNCTION_GET_INTERFACE = 0x0027;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE = 0x0028;

// ---- transfer flags ----
constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x1;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x2;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x4;
constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 0xFFFF;
constexpr ULONG USBD_DEFAULT_PIPE_TRANSFER = 0x8;

enum USBD_PIPE_TYPE : LONG {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};

// ---- interface and pipe information (what select configuration/interface fill in) ----
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

// Length covers the whole record including every pipe record; Pipes continues past its declared end.
struct USBD_INTERFACE_INFORMATION {
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48);

// Size of an interface information record with numEndpoints pipes (24 + 24 per pipe).
constexpr USHORT GET_USBD_INTERFACE_SIZE(ULONG numEndpoints)
{
    return static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * numEndpoints -
                               sizeof(USBD_PIPE_INFORMATION));
}

struct USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;  // nullptr ends the list
    PUSBD_INTERFACE_INFORMATION Interface;          // set by USBD_CreateConfigurationRequestEx
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

struct USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;
    ULONG Length;        // bytes transferred (IN), set by the stack
    USBD_STATUS Status;
};
using PUSBD_ISO_PACKET_DESCRIPTOR = USBD_ISO_PACKET_DESCRIPTOR*;

struct USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
};
using PUSBD_VERSION_INFORMATION = USBD_VERSION_INFORMATION*;

// ---- the URB records ----
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    void* UsbdDeviceHandle;
    ULONG UsbdFlags;
};

struct _URB_HCD_AREA {
    void* Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // nullptr: deconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // one record per interface follows
};

struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

struct _URB_CONTROL_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;  // nullptr with USBD_DEFAULT_PIPE_TRANSFER: endpoint 0
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR SetupPacket[8];
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;  // in: bytes asked; out: bytes received
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;  // in: wLength; out: bytes transferred
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    // Ored into bmRequestType; the stack sets direction (from TransferFlags), type and recipient
    // from the function.
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_CONTROL_FEATURE_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG Reserved2;
    ULONG Reserved3;
    PVOID Reserved4;
    PMDL Reserved5;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved0;
    USHORT FeatureSelector;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;  // in: bytes asked; out: bytes transferred
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
};

struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];  // NumberOfPackets records continue past the end
};

struct URB {
    union {
        _URB_HEADER UrbHeader;
        _URB_SELECT_INTERFACE UrbSelectInterface;
        _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        _URB_PIPE_REQUEST UrbPipeRequest;
        _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
        _URB_CONTROL_TRANSFER UrbControlTransfer;
        _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
        _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    };
};
using PURB = URB*;

// The sizes the drivers rely on (64-bit layout).
static_assert(sizeof(_URB_HEADER) == 24);
static_assert(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136);
static_assert(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);
static_assert(sizeof(_URB_CONTROL_FEATURE_REQUEST) == 136);
static_assert(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == 128);
static_assert(sizeof(_URB_PIPE_REQUEST) == 40);
static_assert(sizeof(_URB_SELECT_CONFIGURATION) == 88);
static_assert(sizeof(_URB_SELECT_INTERFACE) == 80);
static_assert(sizeof(_URB_GET_CURRENT_FRAME_NUMBER) == 32);
static_assert(sizeof(_URB_ISOCH_TRANSFER) == 152);

// URB size of a select-interface request for an interface with numEndpoints endpoints (56 + 24 n).
constexpr USHORT GET_SELECT_INTERFACE_REQUEST_SIZE(ULONG numEndpoints)
{
    return static_cast<USHORT>(sizeof(_URB_SELECT_INTERFACE) + sizeof(USBD_PIPE_INFORMATION) * numEndpoints -
                               sizeof(USBD_PIPE_INFORMATION));
}
// URB size of an isochronous transfer of numPackets packets (152 + 12 n).
constexpr ULONG GET_ISO_URB_SIZE(ULONG numPackets)
{
    return static_cast<ULONG>(sizeof(_URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * numPackets);
}

// ---- builders (each clears the request's own record before filling it) ----
void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                  USHORT languageId, PVOID transferBuffer, PMDL transferBufferMdl,
                                  ULONG transferBufferLength, PURB link);
// function: one of URB_FUNCTION_VENDOR_* / URB_FUNCTION_CLASS_*.
void UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                           UCHAR request, USHORT value, USHORT index, PVOID transferBuffer, PMDL transferBufferMdl,
                           ULONG transferBufferLength, PURB link);
void UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                            PVOID transferBuffer, PMDL transferBufferMdl,
                                            ULONG transferBufferLength, ULONG transferFlags, PURB link);
// function: URB_FUNCTION_SET_FEATURE_TO_* / URB_FUNCTION_CLEAR_FEATURE_TO_*.
void UsbBuildFeatureRequest(PURB urb, USHORT function, USHORT featureSelector, USHORT index, PURB link);
// configurationDescriptor nullptr: deconfigure (length sizeof(_URB_SELECT_CONFIGURATION)).
void UsbBuildSelectConfigurationRequest(PURB urb, USHORT length, PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor);
// Clears the whole URB, then sets the header, handle, interface number and alternate setting and
// Interface.Length = length - 32; the caller fills pipe count and maximum transfer sizes.
void UsbBuildSelectInterfaceRequest(PURB urb, USHORT length, USBD_CONFIGURATION_HANDLE configurationHandle,
                                    UCHAR interfaceNumber, UCHAR alternateSetting);
// function: URB_FUNCTION_ABORT_PIPE or URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL.
void UsbBuildPipeRequest(PURB urb, USHORT length, USHORT function, USBD_PIPE_HANDLE pipeHandle);
void UsbBuildGetCurrentFrameNumberRequest(PURB urb);
// Isochronous transfer of numPackets packets of packetSize bytes each, offsets 0, size, 2 size ...
void UsbBuildIsochronousTransferRequest(PURB urb, ULONG length, USBD_PIPE_HANDLE pipeHandle, PVOID transferBuffer,
                                        PMDL transferBufferMdl, ULONG numPackets, ULONG packetSize, ULONG transferFlags);

// ---- parsing helpers over a configuration descriptor buffer ----
// First descriptor of descriptorType (-1: any) at or after startPosition within totalLength bytes
// of descriptorBuffer; nullptr if none. Stops at a descriptor whose bLength is 0 or runs past the end.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType);
// First interface descriptor at or after startPosition matching every field that is not -1.
// The search is bounded by wTotalLength of the configuration descriptor.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);
// A select-configuration URB for the interfaces of the list (ended by a nullptr descriptor), each
// interface record sized for its endpoints, its pipe maximum transfer sizes set to the default,
// and each entry's Interface pointed at its record inside the URB. Allocated with std::malloc:
// the caller frees it with ExFreePool (or std::free). nullptr if the list is empty or memory is short.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList);
// USB driver interface version 0x600, USB 2.0.
void USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION versionInformation);
