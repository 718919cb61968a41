#pragma once
// The erase command block the host downloads over DFU as block 0 (followed by a zero-length
// block) to make the printer's loader erase its serial flash or its user settings. Both sides
// read the layout from here: the host builds the block, the printer recognises it.
//
//   offset  width  value
//   0       4      C0 DE FA DE (the image block magic)
//   4       1      0xA9
//   5       1      1
//   6       2      kind 0x0001 (command), little-endian
//   8       4      ERASE_COMMAND_CODE, little-endian
//   12      4      ERASE_TARGET_SERIAL_FLASH or ERASE_TARGET_USER_SETTINGS, little-endian
//   16      12     zero
//   28      4      Adler-32 over bytes 0 to 27, both sums starting at 0, little-endian
#include <cstddef>
#include <cstdint>

constexpr std::size_t ERASE_COMMAND_LENGTH = 32;
constexpr std::uint32_t ERASE_COMMAND_MAGIC = 0xDEFADEC0;
constexpr std::uint8_t ERASE_COMMAND_MARKER = 0xA9;
constexpr std::uint8_t ERASE_COMMAND_VERSION = 1;
constexpr std::uint16_t ERASE_COMMAND_KIND = 0x0001;
// The loader's command code for "erase": the same in both blocks. Read as bytes it is
// "KERS" (kestrun erase), so a hex dump of a transfer names it.
constexpr std::uint32_t ERASE_COMMAND_CODE = 0x5352454B;
constexpr std::uint32_t ERASE_TARGET_SERIAL_FLASH = 0x000107C0;   // bytes C0 07 01 00
constexpr std::uint32_t ERASE_TARGET_USER_SETTINGS = 0x000B07C0;  // bytes C0 07 0B 00

constexpr std::size_t ERASE_OFS_MAGIC = 0;
constexpr std::size_t ERASE_OFS_MARKER = 4;
constexpr std::size_t ERASE_OFS_VERSION = 5;
constexpr std::size_t ERASE_OFS_KIND = 6;
constexpr std::size_t ERASE_OFS_CODE = 8;
constexpr std::size_t ERASE_OFS_TARGET = 12;
constexpr std::size_t ERASE_OFS_CHECK = 28;
constexpr std::size_t ERASE_CHECKED_LENGTH = 28;  // the check covers bytes 0 to 27
