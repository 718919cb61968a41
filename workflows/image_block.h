#pragma once
// The 32-byte image block header of the printer firmware formats, and the walk over a file made
// of such blocks.
#include <array>
#include <cstddef>
#include <optional>

#include "platform/win/types.h"

constexpr std::size_t IMAGE_BLOCK_HEADER_LENGTH = 32;
constexpr DWORD IMAGE_BLOCK_MAGIC = 0xDEFADEC0;
constexpr BYTE IMAGE_BLOCK_MARKER = 0xF9;
constexpr BYTE IMAGE_BLOCK_VERSION = 1;

// Block kinds this system builds or looks for.
constexpr WORD IMAGE_BLOCK_KIND_COMMAND = 0x0001;
constexpr WORD IMAGE_BLOCK_KIND_SHA_IMAGE = 0x002C;
constexpr WORD IMAGE_BLOCK_KIND_PARTITION = 0x00AC;

// The header builder's table of kinds; a wrapped .sha image uses its entry 7.
constexpr std::array<WORD, 8> IMAGE_BLOCK_KINDS = {0x000B, 0x000C, 0x0024, 0x000C, 0x0051, 0x0052, 0x0000, 0x002C};
constexpr std::size_t IMAGE_BLOCK_KIND_INDEX_SHA_IMAGE = 7;
static_assert(IMAGE_BLOCK_KINDS[IMAGE_BLOCK_KIND_INDEX_SHA_IMAGE] == IMAGE_BLOCK_KIND_SHA_IMAGE);

// Field offsets; every multi-byte field is little-endian.
constexpr std::size_t IBH_OFS_MAGIC = 0;
constexpr std::size_t IBH_OFS_MARKER = 4;
constexpr std::size_t IBH_OFS_VERSION = 5;
constexpr std::size_t IBH_OFS_KIND = 6;
constexpr std::size_t IBH_OFS_RESERVED = 8;
constexpr std::size_t IBH_OFS_PAYLOAD_SIZE = 12;
constexpr std::size_t IBH_OFS_PAYLOAD_CHECK = 16;
constexpr std::size_t IBH_OFS_WORD20 = 20;  // with the word at 24: both 0 in a V1 partition block
constexpr std::size_t IBH_OFS_WORD24 = 24;
constexpr std::size_t IBH_OFS_HEADER_CHECK = 28;
constexpr std::size_t IBH_CHECKED_LENGTH = 28;  // the header check covers bytes 0 to 27

using IMAGE_BLOCK_HEADER = std::array<BYTE, IMAGE_BLOCK_HEADER_LENGTH>;

// Reads and writes of the little-endian fields.
WORD ReadLe16(const BYTE* p);
DWORD ReadLe32(const BYTE* p);
void WriteLe16(BYTE* p, WORD v);
void WriteLe32(BYTE* p, DWORD v);

// The header check over bytes 0 to 27 (Adler-32 with both sums starting at 0).
DWORD ImageBlockHeaderCheck(const BYTE* header);

// A header of `kind` for the given payload, payload check and header check filled in.
IMAGE_BLOCK_HEADER BuildImageBlockHeader(WORD kind, const BYTE* payload, std::size_t payloadSize);

// Where the walk over a block file found the partition block, if it did.
struct PartitionBlockInfo {
    std::size_t offset = 0;  // of its header
    bool bV1 = false;        // words 20 and 24 of the header are both 0
};

// Walks the blocks of `data` from offset 0: each step reads a 32-byte header and moves past it
// and its payload, until the partition block is found or the walk leaves the data. A header
// that does not fit ends the walk. Offsets never wrap: a payload size that would carry the walk
// past the end simply ends it.
std::optional<PartitionBlockInfo> FindPartitionBlock(const BYTE* data, std::size_t size);
