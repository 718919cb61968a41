#pragma once
// Deciding what a chosen firmware file is: its family by marker byte, or by the SHA-1 digest it
// carries.
#include <cstddef>

#include "platform/win/cstring.h"
#include "platform/win/file_bytes.h"
#include "workflows/firmware_context.h"
#include "workflows/firmware_file.h"

// Classifies the file at `path`. `kind` is the kind by extension; a .bin file leaves with Dfu
// (plain image) or Sha (digest-bearing). A file that cannot be opened is Invalid.
FirmwareFamily ClassifyFirmwareFile(const CString& path, FirmwareFileKind& kind, const FirmwareContext& ctx);

// The same on the whole file already read; `path` only names the file in trace lines.
FirmwareFamily ClassifyFirmwareImage(const Bytes& file, const CString& path, FirmwareFileKind& kind,
                                     const FirmwareContext& ctx);

// The decision on the bytes it looks at; `path` only names the file in trace lines.
FirmwareFamily ClassifyFirmwareBytes(const BYTE* data, std::size_t size, const CString& path, FirmwareFileKind& kind,
                                     const FirmwareContext& ctx);

// Whether the digest stored at the end of a SHA-bearing file matches its payload. A payload
// whose bit count runs past the trailer, or a file too short to hold one, does not match.
bool ShaFileDigestMatches(const BYTE* data, std::size_t size);
