// libFuzzer target over everything that reads an untrusted firmware file: the DFU suffix check,
// classification of every kind, the partition-block walk, the command-block check and the image
// marker decoder.
#include <cstddef>
#include <cstdint>

#include "dfu/dfu_suffix.h"
#include "sim/markers/image_marker.h"
#include "workflows/command_blocks.h"
#include "workflows/firmware_classify.h"
#include "workflows/image_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DWORD vid = 0, pid = 0, bcd = 0;
    const BYTE* tail = size >= DFU_SUFFIX_LENGTH ? data + size - DFU_SUFFIX_LENGTH : nullptr;
    CheckDfuSuffixTail(tail, vid, pid, bcd, data, size, {});

    const FirmwareContext ctx;
    for (FirmwareFileKind kind : {Dfu, Sha, Bin, Other}) ClassifyFirmwareBytes(data, size, "fuzz", kind, ctx);

    if (const auto block = FindPartitionBlock(data, size)) {
        if (block->offset + IMAGE_BLOCK_HEADER_LENGTH > size) __builtin_trap();
    }
    CommandBlockId id;
    IdentifyCommandBlock(data, size, id);
    sim::DecodeImageMarker(data, size);
    return 0;
}
