/*
 * Reads and writes little-endian fields, and builds and scans image-block headers. A header
 * carries magic, marker, version, kind, payload size, a checksum over the payload and a checksum
 * over its first IBH_CHECKED_LENGTH bytes. FindPartitionBlock walks consecutive headers by their
 * payload sizes.
 */
#include "workflows/image_block.h"

#include <cstdint>

#include "workflows/checksums.h"

WORD ReadLe16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

DWORD ReadLe32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

void WriteLe16(BYTE* p, WORD v)
{
    p[0] = LOBYTE(v);
    p[1] = HIBYTE(v);
}

void WriteLe32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

DWORD ImageBlockHeaderCheck(const BYTE* header) { return Adler32FromZero(header, IBH_CHECKED_LENGTH); }

IMAGE_BLOCK_HEADER BuildImageBlockHeader(WORD kind, const BYTE* payload, std::size_t payloadSize)
{
    IMAGE_BLOCK_HEADER h{};
    WriteLe32(h.data() + IBH_OFS_MAGIC, IMAGE_BLOCK_MAGIC);
    h[IBH_OFS_MARKER] = IMAGE_BLOCK_MARKER;
    h[IBH_OFS_VERSION] = IMAGE_BLOCK_VERSION;
    WriteLe16(h.data() + IBH_OFS_KIND, kind);
    WriteLe32(h.data() + IBH_OFS_PAYLOAD_SIZE, static_cast<DWORD>(payloadSize));
    WriteLe32(h.data() + IBH_OFS_PAYLOAD_CHECK, Adler32Standard(payload, payloadSize));
    // The header check is computed last, over the fields already written above.
    WriteLe32(h.data() + IBH_OFS_HEADER_CHECK, ImageBlockHeaderCheck(h.data()));
    return h;
}

std::optional<PartitionBlockInfo> FindPartitionBlock(const BYTE* data, std::size_t size)
{
    if (!data) return std::nullopt;
    // 64-bit offsets: a 32-bit payload size added to a 32-bit offset could wrap to an earlier
    // block and walk in a circle.
    std::uint64_t o = 0;
    while (o < size) {
        // A remainder shorter than a header ends the walk with no match, so a truncated file or a
        // size field pointing past the end gives nullopt.
        if (size - o < IMAGE_BLOCK_HEADER_LENGTH) break;
        const BYTE* h = data + o;
        const WORD kind = ReadLe16(h + IBH_OFS_KIND);
        if (kind == IMAGE_BLOCK_KIND_PARTITION) {
            PartitionBlockInfo info;
            info.offset = static_cast<std::size_t>(o);
            // The block counts as V1 when both words at IBH_OFS_WORD20 and IBH_OFS_WORD24 are
            // zero.
            info.bV1 = ReadLe32(h + IBH_OFS_WORD20) == 0 && ReadLe32(h + IBH_OFS_WORD24) == 0;
            return info;
        }
        // Each step skips the header plus its stated payload. For example, a 100-byte payload
        // moves o forward by IMAGE_BLOCK_HEADER_LENGTH + 100.
        o += IMAGE_BLOCK_HEADER_LENGTH + static_cast<std::uint64_t>(ReadLe32(h + IBH_OFS_PAYLOAD_SIZE));
    }
    return std::nullopt;
}
