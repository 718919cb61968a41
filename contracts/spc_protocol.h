#pragma once
// The SPC wire protocol that the printer and the host (panel and qrnusb) both speak: request
// numbers, commands, the message header, the descriptors of the SPC interfaces, download
// states, report types and Command Rejected reasons. The host's texts for them are in
// spc/spc_vocabulary.*. Every record is packed and little-endian.
#include <cstddef>
#include <cstdint>

#include "platform/win/types.h"

// Requests, descriptor types and commands.
constexpr UCHAR SPC_REQUEST_COMMAND = 0;           // bRequest of an interface command
constexpr UCHAR SPC_REQUEST_EVENT_ACK = 1;         // bRequest of an event acknowledgement (OUT) and the status poll (IN)
constexpr UCHAR SPC_BLOCK_DOWNLOAD_REQUEST = 0xA0; // vendor request of IOCTL_SPC_BLOCK_DOWNLOAD
constexpr USHORT SPC_BLOCK_DOWNLOAD_PIECE = 512;
constexpr UCHAR SPC_FUNCTIONAL_DESCRIPTOR_TYPE = 0x41;
constexpr UCHAR SPC_FEATURE_DESCRIPTOR_TYPE = 0x42;
constexpr USHORT SPC_FEATURE_DOWNLOAD = 108;
constexpr UCHAR SPC_CMD_DETACH = 0x00;
constexpr UCHAR SPC_CMD_DOWNLOAD_COMPLETE = 0x01;
constexpr UCHAR SPC_CMD_ABORT = 0xFF;
constexpr UCHAR SPC_CMD_DOWNLOAD_BLOCK = 0x10;  // command byte of a firmware block
constexpr std::size_t SPC_BLOCK_OVERHEAD = 9;   // header 6, command 1, block number 2

// "©QRN2003" in Windows-1252: the main interface's string starts with these 8 bytes.
inline constexpr char SPC_MAIN_MARKER[] = "\xA9QRN2003";
constexpr std::size_t SPC_MAIN_MARKER_LENGTH = 8;

#pragma pack(push, 1)

// The 6-byte header of every SPC message, firmware block and report.
struct SPC_MESSAGE_HEADER {
    UCHAR headerVersion;
    UCHAR sequence;
    UCHAR encryption;
    UCHAR compression;
    USHORT payloadLength;
};

// The functional descriptor (type 0x41) every SPC interface carries.
struct SPC_FUNCTIONAL_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;  // 0x41
    USHORT wProtocolDocVer;
    USHORT wFeatureNum;
    USHORT wSubFeatureNum;
    UCHAR bNumFeatureDescriptors;
    UCHAR bReserved;
};

#pragma pack(pop)

static_assert(sizeof(SPC_MESSAGE_HEADER) == 6);
static_assert(sizeof(SPC_FUNCTIONAL_DESCRIPTOR) == 10);
constexpr std::size_t SPC_MESSAGE_MAX = 128;  // a whole message, header included

// The download state word of a status report.
enum SpcDownloadState : std::uint16_t {
    SPC_STATE_NORMAL_RUNTIME = 0,
    SPC_STATE_DETACH_RECEIVED = 1,
    SPC_STATE_UPGRADE_IDLE = 2,
    SPC_STATE_PROCESSING_DOWNLOAD = 3,
    SPC_STATE_READY_FOR_NEXT_BLOCK = 4,
    SPC_STATE_AUTHENTICATING = 5,
    SPC_STATE_MANIFESTATION = 6,
    SPC_STATE_WAIT_USB_RESET = 7,
    SPC_STATE_UPLOADING = 8,
    SPC_STATE_ERROR = 9,
};
constexpr std::uint16_t SPC_STATE_ERROR_BIT = 0x8000;  // any state at or above it ends a download
constexpr std::uint16_t SPC_ITEM_NO_STATE = 0x7FFF;    // a status item that carries no state

// Error states the simulated printer reports (bit 15 set; the panel only tests that bit).
enum SpcErrorState : std::uint16_t {
    SPC_ERROR_INVALID_BLOCK_NUMBER = 0x8001,
    SPC_ERROR_INVALID_FILE = 0x8002,
    SPC_ERROR_FILE_TOO_BIG = 0x8003,
    SPC_ERROR_DOWNLOAD_INCOMPLETE = 0x8004,
    SPC_ERROR_AUTHENTICATION = 0x8005,
    SPC_ERROR_CORRUPT_FIRMWARE = 0x8006,
    SPC_ERROR_MEMORY = 0x8007,
    SPC_ERROR_UNSPECIFIED = 0x8008,
};

// Report types (byte 7 of a report).
enum SpcReportType : std::int8_t {
    SPC_REPORT_COMMAND_REJECTED = -1,  // 0xFF
    SPC_REPORT_STATUS = -2,            // 0xFE
    SPC_REPORT_EVENT = -3,             // 0xFD
    SPC_REPORT_BULK_REJECTED = -5,     // 0xFB
    SPC_REPORT_CRC = 0,
    SPC_REPORT_SHA1_DIGEST = 1,
};

// Reasons of a Command Rejected report.
enum SpcRejectReason : std::uint8_t {
    SPC_REJECT_INVALID_REQUEST_TYPE = 0xFF,
    SPC_REJECT_INVALID_REQUEST = 0xFE,
    SPC_REJECT_INVALID_WVALUE = 0xFD,
    SPC_REJECT_INVALID_INTERFACE = 0xFC,
    SPC_REJECT_LENGTH_MISMATCH = 0xFB,
    SPC_REJECT_INVALID_HEADER = 0xFA,
    SPC_REJECT_INVALID_PAYLOAD = 0xF9,
    SPC_REJECT_MESSAGE_TOO_LONG = 0xF8,
    SPC_REJECT_FEATURE_BUSY = 0xF7,
    SPC_REJECT_FEATURE_IN_TILT = 0xF6,
    SPC_REJECT_FEATURE_IN_SELF_TEST = 0xF5,
    SPC_REJECT_WRONG_CONTEXT = 0xF4,
};
