#pragma once
// The CRC-32 that the DFU file suffix carries.
#include <cstddef>

#include "platform/win/types.h"

// Reflected IEEE 802.3 polynomial (0xEDB88320), table driven, with the register preset to the
// complement of `initial` and no final inversion. With `initial` 0 this is the bitwise complement
// of the zip/zlib CRC-32: "abc" gives 0xCADBBE3D. A null pointer gives 0.
DWORD DfuCrc32(DWORD initial, const BYTE* data, std::size_t length);
