#pragma once
// The DFU driver control contract between Halvex and vt-usb: the device interface class, the
// control codes and the records that travel through them. Multi-byte fields are little-endian.
#include <cstddef>

#include "contracts/dfu_class.h"
#include "platform/usb/usb_records.h"
#include "platform/win/types.h"

// {751B5747-AE25-4CFA-A72A-E55C909A597F}: every vt-usb device object registers this interface.
inline constexpr GUID GUID_CLASS_VTUSB_DFU = {0x751B5747, 0xAE25, 0x4CFA, {0xA7, 0x2A, 0xE5, 0x5C, 0x90, 0x9A, 0x59, 0x7F}};

// (0x0022 << 16) | (function << 2) | method, any access. Method 0 buffered, 1 in-direct.
constexpr DWORD DfuControlCode(DWORD function, DWORD method) { return (0x0022u << 16) | (function << 2) | method; }

constexpr DWORD IOCTL_DFU_GET_PIPE_INFO = DfuControlCode(0x800, 0);
constexpr DWORD IOCTL_DFU_GET_DEVICE_DESCRIPTOR = DfuControlCode(0x801, 0);
constexpr DWORD IOCTL_DFU_GET_CONFIG_DESCRIPTOR = DfuControlCode(0x802, 0);
constexpr DWORD IOCTL_DFU_NO_OPERATION = DfuControlCode(0x806, 0);
constexpr DWORD IOCTL_DFU_RESET_PORT = DfuControlCode(0x80C, 1);
constexpr DWORD IOCTL_DFU_RESET_PIPE = DfuControlCode(0x80D, 1);
constexpr DWORD IOCTL_DFU_ABORT_PIPE = DfuControlCode(0x80F, 1);
constexpr DWORD IOCTL_DFU_SELECT_INTERFACE = DfuControlCode(0x810, 0);
constexpr DWORD IOCTL_DFU_GET_STRING_DESCRIPTOR = DfuControlCode(0x811, 0);
constexpr DWORD IOCTL_DFU_GET_DESCRIPTOR = DfuControlCode(0x812, 0);
constexpr DWORD IOCTL_DFU_GET_FRAME_NUMBER = DfuControlCode(0x815, 0);
constexpr DWORD IOCTL_DFU_GET_LAST_USB_STATUS = DfuControlCode(0x817, 0);
constexpr DWORD IOCTL_DFU_GET_DRIVER_VERSION = DfuControlCode(0x81D, 0);
constexpr DWORD IOCTL_DFU_DETACH = DfuControlCode(0x822, 1);
constexpr DWORD IOCTL_DFU_GET_DFU_DESCRIPTORS = DfuControlCode(0x823, 0);
constexpr DWORD IOCTL_DFU_GETSTATE = DfuControlCode(0x824, 0);
constexpr DWORD IOCTL_DFU_GETSTATUS = DfuControlCode(0x825, 0);
constexpr DWORD IOCTL_DFU_CLRSTATUS = DfuControlCode(0x826, 1);
constexpr DWORD IOCTL_DFU_ABORT = DfuControlCode(0x827, 1);
constexpr DWORD IOCTL_DFU_UPLOAD = DfuControlCode(0x828, 0);
constexpr DWORD IOCTL_DFU_DNLOAD = DfuControlCode(0x829, 0);
constexpr DWORD IOCTL_DFU_GET_DEVICE_COUNT = DfuControlCode(0x82A, 0);
constexpr DWORD IOCTL_DFU_GET_INTERFACE_DESCRIPTOR = DfuControlCode(0x82B, 0);
constexpr DWORD IOCTL_DFU_CYCLE_PORT = DfuControlCode(0x82C, 1);

static_assert(IOCTL_DFU_GET_PIPE_INFO == 0x00222000 && IOCTL_DFU_NO_OPERATION == 0x00222018);
static_assert(IOCTL_DFU_RESET_PORT == 0x00222031 && IOCTL_DFU_ABORT_PIPE == 0x0022203D);
static_assert(IOCTL_DFU_DETACH == 0x00222089 && IOCTL_DFU_CLRSTATUS == 0x00222099);
static_assert(IOCTL_DFU_DNLOAD == 0x002220A4 && IOCTL_DFU_CYCLE_PORT == 0x002220B1);

#pragma pack(push, 1)

// The GETSTATUS reply as the device sends it.
struct DFUSTATUS {
    UCHAR bStatus;
    UCHAR bwPollTimeout[3];  // milliseconds, low byte first
    UCHAR bState;
    UCHAR iString;
};

// DNLOAD and UPLOAD: a 4-byte header, then wLength bytes of data. The call's buffer holds at
// least 4 + wLength bytes.
struct DFU_TRANSFER_BUFFER {
    USHORT wBlockNum;
    USHORT wLength;  // UPLOAD: replaced by the bytes received (0 after a failure)
    UCHAR Data[1];   // continues past the record
};
constexpr ULONG DFU_TRANSFER_HEADER_SIZE = 4;

// Input of the string and typed descriptor reads. Byte 1 is not looked at.
struct DFU_DESCRIPTOR_REQUEST {
    UCHAR Index;  // the descriptor type for IOCTL_DFU_GET_DESCRIPTOR
    UCHAR Reserved;
    USHORT LanguageId;
};

#pragma pack(pop)

// The captured DFU functional descriptor fields, naturally aligned (a pad byte behind bmAttributes).
struct DFU_FUNCTIONAL_FIELDS {
    UCHAR bLength;
    UCHAR bDescriptorType;  // 0x21 when present
    UCHAR bmAttributes;     // bit 0 can download, 1 can upload, 2 manifestation tolerant, 3 will detach
    USHORT wDetachTimeOut;
    USHORT wTransferSize;
    USHORT bcdDFUVersion;
};

// IOCTL_DFU_GET_DFU_DESCRIPTORS: the interface descriptor, one pad byte, the functional fields.
struct _DFU_DESCRIPTORS {
    USB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    DFU_FUNCTIONAL_FIELDS DfuFunctionalDescriptor;
};

struct _VTUSB_DRIVER_VERSION {
    USHORT MajorVersion;
    USHORT MinorVersion;
    USHORT BuildVersion;
};

static_assert(sizeof(DFUSTATUS) == 6);
static_assert(sizeof(DFU_DESCRIPTOR_REQUEST) == 4);
static_assert(sizeof(DFU_FUNCTIONAL_FIELDS) == 10);
static_assert(sizeof(_DFU_DESCRIPTORS) == 20);
static_assert(offsetof(_DFU_DESCRIPTORS, DfuFunctionalDescriptor) == 10);
static_assert(offsetof(DFU_FUNCTIONAL_FIELDS, wDetachTimeOut) == 4);
static_assert(sizeof(_VTUSB_DRIVER_VERSION) == 6);
