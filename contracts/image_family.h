#pragma once
// The family marker of a firmware image: byte 4 of a plain image says which printer family's
// loader the image is for. The host classifies a chosen file by it; a printer's loader refuses an
// image that carries the other family's marker. Any other value there marks no family.
#include <cstddef>
#include <cstdint>

constexpr std::size_t FAMILY_MARKER_OFFSET = 4;
constexpr std::uint8_t FAMILY_MARKER_TARROW = 0xF9;
constexpr std::uint8_t FAMILY_MARKER_PELLING = 0xA9;

constexpr bool IsFamilyMarker(std::uint8_t byte) { return byte == FAMILY_MARKER_TARROW || byte == FAMILY_MARKER_PELLING; }
