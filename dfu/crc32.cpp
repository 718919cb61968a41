#include "dfu/crc32.h"

#include <zlib.h>

DWORD DfuCrc32(DWORD initial, const BYTE* data, std::size_t length)
{
    if (!data) return 0;
    // zlib inverts on the way in and on the way out; undoing the outgoing inversion leaves the
    // raw register, which is what the suffix stores.
    return static_cast<DWORD>(~crc32_z(initial, data, length));
}
