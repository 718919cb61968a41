#pragma once
// The SPC protocol's vocabulary: download states, report types and Command Rejected reasons,
// each declared once with its text.
#include <cstdint>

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
    SPC_STATE_HOST_BLOCK_TAKEN = 0x0FFF,  // the host's own: the last "Ready for next Block" was consumed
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

enum SpcReportType : std::int8_t {
    SPC_REPORT_COMMAND_REJECTED = -1,  // 0xFF
    SPC_REPORT_STATUS = -2,            // 0xFE
    SPC_REPORT_EVENT = -3,             // 0xFD
    SPC_REPORT_BULK_REJECTED = -5,     // 0xFB
    SPC_REPORT_CRC = 0,
    SPC_REPORT_SHA1_DIGEST = 1,
};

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

// Texts of the vocabulary ("Upgrade Idle", "Event", "Feature busy"); "" for a value outside it.
const char* SpcStateName(std::uint16_t state);
const char* SpcReportTypeName(std::int8_t type);
const char* SpcRejectReasonText(std::uint8_t reason);
const char* SpcErrorStateName(std::uint16_t state);
