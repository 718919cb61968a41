#include "workflows/checksums.h"

#include <openssl/sha.h>
#include <zlib.h>

DWORD Adler32(DWORD start, const BYTE* data, std::size_t length)
{
    // zlib answers a null buffer with its own start value 1, whatever was asked for.
    if (!data || length == 0) return start;
    return static_cast<DWORD>(adler32_z(start, data, length));
}

Sha1Digest Sha1(const BYTE* data, std::size_t length)
{
    static const BYTE kNothing = 0;
    Sha1Digest digest{};
    SHA1(data ? data : &kNothing, data ? length : 0, digest.data());
    return digest;
}
