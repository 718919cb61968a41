#pragma once
// What a chosen firmware file is: its kind (by extension) and its printer family (by content).
#include "contracts/image_family.h"
#include "platform/win/cstring.h"
#include "platform/win/types.h"

enum FirmwareFileKind : int { Dfu = 0, Sha = 1, Bin = 2, Other = 3 };

enum FirmwareFamily : int { Tarrow = 0, Pelling = 1, Invalid = 2, PellingFakeSha = 3 };

// Layout of a SHA-bearing file (every .sha, and a .bin that is not a plain image).
constexpr std::size_t SHA_FILE_PAYLOAD_OFFSET = 24;  // the hashed payload starts here
constexpr std::size_t SHA_FILE_TRAILER_LENGTH = 24;  // big-endian bit count, then the SHA-1 digest
constexpr std::size_t SHA1_DIGEST_LENGTH = 20;

// Only the all-lower-case and the all-upper-case spellings name a kind ("Dfu" is Other).
FirmwareFileKind FirmwareFileKindFromExtension(const CString& ext);
// The extension of a chosen file: what follows the last '.' of the name behind the last '/'
// (a backslash belongs to a Linux file name), empty without a dot. "Select FIRMWARE" and
// kestrun-fw both take a file's kind from FirmwareFileKindFromExtension of this, so they never
// classify a name differently.
CString FirmwareFileExtension(const CString& path);

// Words for kinds and families, as tools print them: "DFU", "SHA", "BIN", "OTHER";
// "Tarrow", "Pelling", "Invalid", "PellingFakeSha".
const char* FirmwareFileKindText(FirmwareFileKind kind);
const char* FirmwareFamilyText(FirmwareFamily family);
// What the panel shows for a family: Pelling for a fake-SHA Pelling file too.
const char* FirmwareFamilyPanelText(FirmwareFamily family);
