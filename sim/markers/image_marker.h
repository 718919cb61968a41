#pragma once
// The marker a generated test image carries so that a simulated printer knows what the image does
// once it has received it: switch its face, flush its BSP, install a boot loader, BSP or
// application of a given version, or erase its user settings. The marker is plain text inside the
// image, so it survives wrapping, command blocks and suffixes, and a hex dump shows it.
//
//   <KMK1|action|version|date>
//
// action: one of the words of ImageActionText; version: up to 64 printable characters without
// '|', '<' or '>' (may be empty); date: empty or YYYY-MM-DD.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

enum class ImageAction {
    SwitchSpcToDfu,     // "spc-to-dfu": the printer leaves the SPC face for the DFU face
    SwitchDfuToSpc,     // "dfu-to-spc": the printer leaves the DFU face for the SPC face
    FlushBsp,           // "flush-bsp": the BSP is erased, the printer falls back to its boot loader
    BootLoader,         // "boot": a boot loader image of `version`, dated `date`
    Bsp,                // "bsp": a BSP image of `version`, dated `date`
    EraseUserSettings,  // "erase-user-settings": the temporary firmware that erases user settings
    Application,        // "app": an application image of `version`, dated `date`
};

struct ImageMarker {
    ImageAction action = ImageAction::Application;
    std::string version;
    std::string date;
    friend bool operator==(const ImageMarker&, const ImageMarker&) = default;
};

constexpr std::size_t IMAGE_MARKER_MAX_VERSION = 64;
constexpr std::size_t IMAGE_MARKER_MAX_LENGTH = 128;  // whole marker text, brackets included

const char* ImageActionText(ImageAction action);
std::optional<ImageAction> ImageActionFromText(const std::string& text);

// The marker text; nothing when the version or date cannot be carried.
std::optional<std::string> EncodeImageMarker(const ImageMarker& marker);

// The first well-formed marker anywhere in `data`; anything else in the bytes is ignored.
std::optional<ImageMarker> DecodeImageMarker(const std::uint8_t* data, std::size_t size);

}  // namespace sim
