#include "workflows/command_blocks.h"

#include <cstring>

namespace {

// Code bytes 4 to 7 sit where a header keeps its payload size; they are zero, so a walk over the
// blocks of a file steps over a command block as over an empty block. The rest is printable, so
// a hex dump names the block.
struct CommandBlockEntry {
    CommandBlockId id;
    BYTE code[COMMAND_BLOCK_CODE_LENGTH];
};
constexpr CommandBlockEntry kCommandBlocks[] = {
    {CommandBlockId::ShaImage, {'K', 'C', 'M', 'D', 0, 0, 0, 0, 'S', 'H', 'A', '-', 'I', 'M', 'A', 'G', 'E', ' ', ' ', ' '}},
    {CommandBlockId::FlashChip0, {'K', 'C', 'M', 'D', 0, 0, 0, 0, 'F', 'L', 'A', 'S', 'H', '-', 'C', 'H', 'I', 'P', '-', '0'}},
    {CommandBlockId::FlashChip1, {'K', 'C', 'M', 'D', 0, 0, 0, 0, 'F', 'L', 'A', 'S', 'H', '-', 'C', 'H', 'I', 'P', '-', '1'}},
};

const CommandBlockEntry& EntryOf(CommandBlockId id)
{
    for (const auto& e : kCommandBlocks)
        if (e.id == id) return e;
    return kCommandBlocks[0];
}

}  // namespace

const BYTE* CommandBlockCode(CommandBlockId id) { return EntryOf(id).code; }

IMAGE_BLOCK_HEADER BuildCommandBlock(CommandBlockId id)
{
    IMAGE_BLOCK_HEADER b{};
    WriteLe32(b.data() + IBH_OFS_MAGIC, IMAGE_BLOCK_MAGIC);
    b[IBH_OFS_MARKER] = IMAGE_BLOCK_MARKER;
    b[IBH_OFS_VERSION] = IMAGE_BLOCK_VERSION;
    WriteLe16(b.data() + IBH_OFS_KIND, IMAGE_BLOCK_KIND_COMMAND);
    std::memcpy(b.data() + COMMAND_BLOCK_CODE_OFFSET, CommandBlockCode(id), COMMAND_BLOCK_CODE_LENGTH);
    WriteLe32(b.data() + IBH_OFS_HEADER_CHECK, ImageBlockHeaderCheck(b.data()));
    return b;
}

bool IdentifyCommandBlock(const BYTE* block, std::size_t size, CommandBlockId& id)
{
    if (!block || size < IMAGE_BLOCK_HEADER_LENGTH) return false;
    for (const auto& e : kCommandBlocks) {
        const IMAGE_BLOCK_HEADER expected = BuildCommandBlock(e.id);
        if (std::memcmp(block, expected.data(), expected.size()) == 0) {
            id = e.id;
            return true;
        }
    }
    return false;
}
