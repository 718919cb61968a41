#pragma once
// The DFU 1.1 vocabulary as the simulated device speaks it: requests, states and status codes,
// with their texts in one table each.
#include <cstdint>

namespace sim {

enum class DfuRequest : std::uint8_t {
    Detach = 0,
    Dnload = 1,
    Upload = 2,
    GetStatus = 3,
    ClrStatus = 4,
    GetState = 5,
    Abort = 6,
};

enum class DfuState : std::uint8_t {
    AppIdle = 0,
    AppDetach = 1,
    DfuIdle = 2,
    DnloadSync = 3,
    DnBusy = 4,
    DnloadIdle = 5,
    ManifestSync = 6,
    Manifest = 7,
    ManifestWaitReset = 8,
    UploadIdle = 9,
    DfuError = 10,
};

enum class DfuStatus : std::uint8_t {
    Ok = 0,
    ErrTarget = 1,
    ErrFile = 2,
    ErrWrite = 3,
    ErrErase = 4,
    ErrCheckErased = 5,
    ErrProg = 6,
    ErrVerify = 7,
    ErrAddress = 8,
    ErrNotDone = 9,
    ErrFirmware = 10,
    ErrVendor = 11,
    ErrUsbr = 12,
    ErrPor = 13,
    ErrUnknown = 14,
    ErrStalledPkt = 15,
};

// bmAttributes of the DFU functional descriptor.
constexpr std::uint8_t DFU_ATTR_CAN_DOWNLOAD = 0x01;
constexpr std::uint8_t DFU_ATTR_CAN_UPLOAD = 0x02;
constexpr std::uint8_t DFU_ATTR_MANIFESTATION_TOLERANT = 0x04;
constexpr std::uint8_t DFU_ATTR_WILL_DETACH = 0x08;

// "DFU_DETACH", "appIDLE", "errSTALLEDPKT" ...; "?" outside the vocabulary.
const char* DfuRequestText(std::uint8_t request);
const char* DfuStateText(std::uint8_t state);
const char* DfuStatusText(std::uint8_t status);
// Request by its lower-case short name ("detach", "dnload", ... "abort"); false if unknown.
bool DfuRequestFromName(const char* name, DfuRequest& request);

}  // namespace sim
