#pragma once
// The 16-byte file suffix that every image sent by DFU carries at its end, and the two
// operations on it: checking it before a download, appending it to a file we have produced.
#include <array>
#include <cstddef>
#include <functional>

#include "platform/win/cstring.h"
#include "platform/win/types.h"

constexpr std::size_t DFU_SUFFIX_LENGTH = 16;
constexpr WORD DFU_SUFFIX_BCD_DFU = 0x0110;

// Offsets within the suffix; multi-byte fields are little-endian.
constexpr std::size_t DFU_SUFFIX_OFS_BCD_DEVICE = 0;
constexpr std::size_t DFU_SUFFIX_OFS_ID_PRODUCT = 2;
constexpr std::size_t DFU_SUFFIX_OFS_ID_VENDOR = 4;
constexpr std::size_t DFU_SUFFIX_OFS_BCD_DFU = 6;
constexpr std::size_t DFU_SUFFIX_OFS_SIGNATURE = 8;  // "UFD" in file order
constexpr std::size_t DFU_SUFFIX_OFS_LENGTH = 11;
constexpr std::size_t DFU_SUFFIX_OFS_CRC = 12;
// The check compares from bcdDFU on: the identifiers are the file's to say, not ours to check.
constexpr std::size_t DFU_SUFFIX_FIRST_CHECKED = DFU_SUFFIX_OFS_BCD_DFU;

#pragma pack(push, 1)
struct DFU_SUFFIX {
    WORD bcdDevice;
    WORD idProduct;
    WORD idVendor;
    WORD bcdDFU;
    BYTE ucDfuSignature[3];
    BYTE bLength;
    DWORD dwCRC;
};
#pragma pack(pop)
static_assert(sizeof(DFU_SUFFIX) == DFU_SUFFIX_LENGTH);

// Results of CheckDfuSuffix and AddDfuSuffix.
constexpr LONG DFU_SUFFIX_OK = 0;
constexpr LONG DFU_SUFFIX_NONE = -1;          // no "UFD" signature (or shorter than a suffix)
constexpr LONG DFU_SUFFIX_MISMATCH = -2;      // signature there, a checked byte differs
constexpr LONG DFU_SUFFIX_OPEN_FAILED = -3;   // the file cannot be opened
constexpr LONG DFU_SUFFIX_WRITE_FAILED = -4;  // AddDfuSuffix: the file could not be read back or extended

// Short words for the results, for tools and logs.
const char* DfuSuffixResultText(LONG result);

// The three identifiers a suffix names; taken from the target's USB device descriptor.
struct DfuTargetIds {
    WORD idVendor = 0;
    WORD idProduct = 0;
    WORD bcdDevice = 0;
    friend bool operator==(const DfuTargetIds&, const DfuTargetIds&) = default;
};

// Any descriptor record with the standard field names will do (USB_DEVICE_DESCRIPTOR).
template <class Descriptor>
DfuTargetIds DfuTargetIdsOf(const Descriptor& d)
{
    return DfuTargetIds{static_cast<WORD>(d.idVendor), static_cast<WORD>(d.idProduct), static_cast<WORD>(d.bcdDevice)};
}

using DfuTraceSink = std::function<void(const CString& line)>;

// Checks the suffix of the file at `path`. The bytes compared are the file's last 16 on disk; the
// CRC is taken over `content` (the caller's copy of the same file, all but its last 4 bytes). The
// out values are written once the signature has been found, also for a mismatch.
LONG CheckDfuSuffix(const CString& path, DWORD& idVendor, DWORD& idProduct, DWORD& bcdDevice,
                    const BYTE* content, std::size_t length, const DfuTraceSink& trace);

// The same comparison on a suffix already in memory: `tail` is the file's last 16 bytes, or null
// when the file is shorter than that.
LONG CheckDfuSuffixTail(const BYTE* tail, DWORD& idVendor, DWORD& idProduct, DWORD& bcdDevice,
                        const BYTE* content, std::size_t length, const DfuTraceSink& trace);

// The complete suffix for a file whose bytes before the suffix are `content`.
std::array<BYTE, DFU_SUFFIX_LENGTH> BuildDfuSuffix(const DfuTargetIds& ids, const BYTE* content, std::size_t length);

// Appends a complete suffix naming `ids` to the file at `path`. Returns DFU_SUFFIX_OK, or
// DFU_SUFFIX_OPEN_FAILED / DFU_SUFFIX_WRITE_FAILED; a failed write leaves the file as it was.
LONG AddDfuSuffix(const DfuTargetIds& ids, const CString& path);
