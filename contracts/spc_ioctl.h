#pragma once
// The SPC driver control contract between the panel and qrnusb: device names, control codes and
// the records that travel through them. What the printer itself speaks is in spc_protocol.h. Every record is packed and little-endian and holds no
// pointer (a 32-bit caller talks to a 64-bit driver).
#include <cstddef>

#include "platform/win/types.h"

// User mode opens instance N as "\\.\qrnft0N", or, when that form opens nothing, "\\.\qrnft-N".
// Character 9 is the form ('0' or '-'), character 10 the instance digit.
inline constexpr char SPC_PATH_ZERO_FORM[] = "\\\\.\\qrnft00";
inline constexpr char SPC_PATH_DASH_FORM[] = "\\\\.\\qrnft-0";
constexpr std::size_t SPC_PATH_FORM_CHAR = 9;
constexpr std::size_t SPC_PATH_DIGIT_CHAR = 10;
constexpr unsigned SPC_MAX_INSTANCES = 8;
static_assert(sizeof(SPC_PATH_ZERO_FORM) == 12 && SPC_PATH_ZERO_FORM[SPC_PATH_DIGIT_CHAR] == '0');

// (0x0022 << 16) | (function << 2) | method, any access. Method 0 buffered, 1 in-direct, 2 out-direct.
constexpr DWORD SpcControlCode(DWORD function, DWORD method) { return (0x0022u << 16) | (function << 2) | method; }

constexpr DWORD IOCTL_SPC_GET_PIPE_INFO = SpcControlCode(0x800, 0);
constexpr DWORD IOCTL_SPC_GET_DEVICE_DESCRIPTOR = SpcControlCode(0x801, 0);
constexpr DWORD IOCTL_SPC_GET_CONFIG_DESCRIPTOR = SpcControlCode(0x802, 0);
constexpr DWORD IOCTL_SPC_VENDOR_REQUEST = SpcControlCode(0x805, 0);
constexpr DWORD IOCTL_SPC_NO_OPERATION = SpcControlCode(0x806, 0);
constexpr DWORD IOCTL_SPC_BLOCK_DOWNLOAD = SpcControlCode(0x807, 0);
constexpr DWORD IOCTL_SPC_RESET_PORT = SpcControlCode(0x80C, 1);
constexpr DWORD IOCTL_SPC_RESET_PIPE = SpcControlCode(0x80D, 1);
constexpr DWORD IOCTL_SPC_ABORT_PIPE = SpcControlCode(0x80F, 1);
constexpr DWORD IOCTL_SPC_SELECT_INTERFACE = SpcControlCode(0x810, 0);
constexpr DWORD IOCTL_SPC_GET_STRING_DESCRIPTOR = SpcControlCode(0x811, 0);
constexpr DWORD IOCTL_SPC_GET_DESCRIPTOR = SpcControlCode(0x812, 0);
constexpr DWORD IOCTL_SPC_PIPE_READ = SpcControlCode(0x813, 2);
constexpr DWORD IOCTL_SPC_PIPE_WRITE = SpcControlCode(0x814, 1);
constexpr DWORD IOCTL_SPC_GET_FRAME_NUMBER = SpcControlCode(0x815, 0);
constexpr DWORD IOCTL_SPC_CONTROL_REQUEST = SpcControlCode(0x816, 1);
constexpr DWORD IOCTL_SPC_GET_LAST_USB_STATUS = SpcControlCode(0x817, 0);
constexpr DWORD IOCTL_SPC_ISO_READ = SpcControlCode(0x819, 2);
constexpr DWORD IOCTL_SPC_ISO_WRITE = SpcControlCode(0x81A, 1);
constexpr DWORD IOCTL_SPC_GET_DRIVER_VERSION = SpcControlCode(0x81D, 0);
constexpr DWORD IOCTL_SPC_START_ISO_STREAM = SpcControlCode(0x81E, 0);
constexpr DWORD IOCTL_SPC_STOP_ISO_STREAM = SpcControlCode(0x81F, 0);
constexpr DWORD IOCTL_SPC_READ_ISO_BUFFER = SpcControlCode(0x820, 2);
constexpr DWORD IOCTL_SPC_SET_FEATURE = SpcControlCode(0x821, 0);

static_assert(IOCTL_SPC_GET_PIPE_INFO == 0x00222000 && IOCTL_SPC_BLOCK_DOWNLOAD == 0x0022201C);
static_assert(IOCTL_SPC_RESET_PORT == 0x00222031 && IOCTL_SPC_ABORT_PIPE == 0x0022203D);
static_assert(IOCTL_SPC_PIPE_READ == 0x0022204E && IOCTL_SPC_PIPE_WRITE == 0x00222051);
static_assert(IOCTL_SPC_CONTROL_REQUEST == 0x00222059 && IOCTL_SPC_ISO_READ == 0x00222066);
static_assert(IOCTL_SPC_ISO_WRITE == 0x00222069 && IOCTL_SPC_GET_DRIVER_VERSION == 0x00222074);
static_assert(IOCTL_SPC_READ_ISO_BUFFER == 0x00222082 && IOCTL_SPC_SET_FEATURE == 0x00222084);

// SPC_CONTROL_REQUEST.type and .recipient values the driver accepts.
constexpr UCHAR SPC_TYPE_CLASS = 1;
constexpr UCHAR SPC_TYPE_VENDOR = 2;
constexpr UCHAR SPC_RECIPIENT_DEVICE = 0;
constexpr UCHAR SPC_RECIPIENT_INTERFACE = 1;
constexpr UCHAR SPC_RECIPIENT_ENDPOINT = 2;
constexpr UCHAR SPC_RECIPIENT_OTHER = 3;

#pragma pack(push, 1)

struct SPC_CONTROL_REQUEST {
    UCHAR direction;  // 0 OUT, nonzero IN
    UCHAR type;       // SPC_TYPE_*
    UCHAR recipient;  // SPC_RECIPIENT_*
    UCHAR reserved;
    UCHAR bRequest;
    UCHAR padding;
    USHORT wValue;
    USHORT wIndex;  // recipient interface: the target interface
};

struct SPC_DESCRIPTOR_REQUEST {
    UCHAR index;  // string index, or the descriptor type for IOCTL_SPC_GET_DESCRIPTOR
    UCHAR unused;
    USHORT wIndex;  // language id for strings, interface index for typed descriptors
};

struct SPC_VENDOR_REQUEST {
    UCHAR bRequest;
    UCHAR padding;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
    UCHAR direction;  // nonzero IN
    UCHAR data;       // the data byte of a one-byte OUT
};

struct SPC_ISO_TRANSFER_REQUEST {
    ULONG PipeIndex;
    ULONG PacketSize;       // bytes per isochronous packet
    ULONG PacketCount;      // packets in the whole transfer
    ULONG FramesPerBuffer;  // packets per request block
    ULONG BufferCount;      // request blocks kept in flight
};

struct SPC_DRIVER_VERSION {
    USHORT MajorVersion;
    USHORT MinorVersion;
    USHORT BuildVersion;
};

// One isochronous packet record as the driver hands it back (offset, length, USB status).
struct SPC_ISO_PACKET_RECORD {
    ULONG offset;
    ULONG length;
    LONG status;
};

#pragma pack(pop)

static_assert(sizeof(SPC_CONTROL_REQUEST) == 10);
static_assert(sizeof(SPC_DESCRIPTOR_REQUEST) == 4);
static_assert(sizeof(SPC_VENDOR_REQUEST) == 10);
static_assert(sizeof(SPC_ISO_TRANSFER_REQUEST) == 20);
static_assert(sizeof(SPC_DRIVER_VERSION) == 6);
static_assert(sizeof(SPC_ISO_PACKET_RECORD) == 12);

constexpr USHORT SPC_DRIVER_MAJOR = 1;
constexpr USHORT SPC_DRIVER_MINOR = 3;
constexpr USHORT SPC_DRIVER_BUILD = 0;
