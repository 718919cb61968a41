#pragma once
// The checksums the firmware formats use, computed by zlib and libcrypto behind our own names.
#include <array>
#include <cstddef>

#include "platform/win/types.h"

// Adler-32 (RFC 1950) continuing from `start`: the low 16 bits are the first running sum, the
// high 16 bits the second. The standard start value is 1.
DWORD Adler32(DWORD start, const BYTE* data, std::size_t length);
// The payload check of an image block: the standard Adler-32, start value 1.
inline DWORD Adler32Standard(const BYTE* data, std::size_t length) { return Adler32(1, data, length); }
// The header check of an image block: both running sums start at 0 instead.
inline DWORD Adler32FromZero(const BYTE* data, std::size_t length) { return Adler32(0, data, length); }

using Sha1Digest = std::array<BYTE, 20>;
// SHA-1 (FIPS 180-1).
Sha1Digest Sha1(const BYTE* data, std::size_t length);
