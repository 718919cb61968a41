#pragma once
// The fixed 32-byte command blocks that may stand in front of an image: one announces a wrapped
// SHA image, two select the application flash chip. Their codes are declared once, here.
#include <cstddef>

#include "workflows/image_block.h"

enum class CommandBlockId { ShaImage, FlashChip0, FlashChip1 };

constexpr std::size_t COMMAND_BLOCK_CODE_OFFSET = 8;
constexpr std::size_t COMMAND_BLOCK_CODE_LENGTH = 20;

// The 20-byte code the block carries in bytes 8 to 27.
const BYTE* CommandBlockCode(CommandBlockId id);
// The whole block: header format with kind 0x0001, no payload, the code, the header check.
IMAGE_BLOCK_HEADER BuildCommandBlock(CommandBlockId id);
// Which command block `block` (32 bytes) is, if it is one of ours exactly.
bool IdentifyCommandBlock(const BYTE* block, std::size_t size, CommandBlockId& id);
