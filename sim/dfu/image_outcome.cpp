#include "sim/dfu/image_outcome.h"

#include <cctype>
#include <optional>

#include "contracts/erase_command.h"
#include "contracts/image_family.h"
#include "sim/markers/image_marker.h"

namespace sim {
namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The loader's own check of a command block: Adler-32 with both sums starting at 0.
std::uint32_t CommandCheck(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t a = 0, b = 0;
    for (std::size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void SetIfGiven(std::string& field, const std::string& value)
{
    if (!value.empty())
        field = value;
}

// Back to the application when there is one, else to the loader, on the face it came over.
PrinterPlace BackToApplication(const PrinterImages& images, DeliveredOver over)
{
    if (images.appVersion.empty())
        return over == DeliveredOver::Spc ? PrinterPlace::SpcUpgradeIdle : PrinterPlace::DfuMode;
    return over == DeliveredOver::Spc ? PrinterPlace::SpcRuntime : PrinterPlace::DfuRuntime;
}

}  // namespace

bool IsEraseCommand(const std::uint8_t* block, std::size_t size, ImageEffect& effect)
{
    if (!block || size != ERASE_COMMAND_LENGTH)
        return false;
    const bool header = Le32(block + ERASE_OFS_MAGIC) == ERASE_COMMAND_MAGIC &&
                        block[ERASE_OFS_MARKER] == ERASE_COMMAND_MARKER &&
                        block[ERASE_OFS_VERSION] == ERASE_COMMAND_VERSION &&
                        (block[ERASE_OFS_KIND] | block[ERASE_OFS_KIND + 1] << 8) == ERASE_COMMAND_KIND &&
                        Le32(block + ERASE_OFS_CODE) == ERASE_COMMAND_CODE &&
                        Le32(block + ERASE_OFS_CHECK) == CommandCheck(block, ERASE_CHECKED_LENGTH);
    if (!header)
        return false;
    for (std::size_t i = ERASE_OFS_TARGET + 4; i < ERASE_OFS_CHECK; ++i)
        if (block[i] != 0)
            return false;
    switch (Le32(block + ERASE_OFS_TARGET)) {
    case ERASE_TARGET_SERIAL_FLASH:
        effect = ImageEffect::EraseSerialFlashCommand;
        return true;
    case ERASE_TARGET_USER_SETTINGS:
        effect = ImageEffect::EraseUserSettingsCommand;
        return true;
    default:
        return false;
    }
}

ImageOutcome DecideImageOutcome(const std::vector<std::uint8_t>& image)
{
    ImageOutcome outcome;
    if (IsEraseCommand(image.data(), image.size(), outcome.effect)) {
        outcome.marked = true;
        return outcome;
    }
    const auto marker = DecodeImageMarker(image.data(), image.size());
    if (!marker)
        return outcome;
    outcome.marked = true;
    outcome.version = marker->version;
    outcome.date = marker->date;
    switch (marker->action) {
    case ImageAction::SwitchSpcToDfu: outcome.effect = ImageEffect::SwitchToDfu; break;
    case ImageAction::SwitchDfuToSpc: outcome.effect = ImageEffect::SwitchToSpc; break;
    case ImageAction::FlushBsp: outcome.effect = ImageEffect::FlushBsp; break;
    case ImageAction::BootLoader: outcome.effect = ImageEffect::BootLoader; break;
    case ImageAction::Bsp: outcome.effect = ImageEffect::Bsp; break;
    case ImageAction::EraseUserSettings: outcome.effect = ImageEffect::EraseUserSettings; break;
    case ImageAction::Application: outcome.effect = ImageEffect::Application; break;
    }
    return outcome;
}

namespace {

// Where the family marker of the image in the first `size` bytes of `stream` lies: byte 4 of the
// image, behind the command blocks the host may put in front (image-header layout, kind 0x0001,
// other than the erase command, which is an image of its own). None while the bytes so far do not
// tell (a block's magic, kind and code take its first 12 bytes).
std::optional<std::size_t> ImageMarkerOffset(const std::uint8_t* stream, std::size_t size)
{
    constexpr std::size_t kTold = ERASE_OFS_CODE + 4;
    std::size_t at = 0;
    for (;;) {
        if (size < at + kTold)
            return std::nullopt;
        const std::uint8_t* block = stream + at;
        const bool command = Le32(block + ERASE_OFS_MAGIC) == ERASE_COMMAND_MAGIC &&
                             (block[ERASE_OFS_KIND] | block[ERASE_OFS_KIND + 1] << 8) == ERASE_COMMAND_KIND &&
                             Le32(block + ERASE_OFS_CODE) != ERASE_COMMAND_CODE;
        if (!command)
            return at + FAMILY_MARKER_OFFSET;
        at += ERASE_COMMAND_LENGTH;
    }
}

}  // namespace

bool MarkerBlockIsForeign(const std::vector<std::uint8_t>& stream, std::size_t sizeBefore, std::uint8_t family)
{
    const auto now = ImageMarkerOffset(stream.data(), stream.size());
    if (!now || *now >= stream.size())
        return false;
    // An earlier block brought the marker in: it has been checked then.
    if (const auto then = ImageMarkerOffset(stream.data(), sizeBefore); then && *then < sizeBefore)
        return false;
    const std::uint8_t marker = stream[*now];
    return IsFamilyMarker(marker) && marker != family;
}

std::string LoaderVersionDigits(const std::string& version)
{
    const auto v = version.find('v');
    if (v != std::string::npos && v + 2 < version.size() &&
        std::isdigit(static_cast<unsigned char>(version[v + 1])) &&
        std::isdigit(static_cast<unsigned char>(version[v + 2])))
        return version.substr(v + 1, 2);
    return version;
}

PrinterPlace ApplyImageOutcome(const ImageOutcome& outcome, PrinterImages& images, DeliveredOver over)
{
    const bool spc = over == DeliveredOver::Spc;
    switch (outcome.effect) {
    case ImageEffect::Application:
        if (!outcome.marked && spc)
            return PrinterPlace::SpcRuntime;  // written to flash and otherwise ignored
        images.appVersion = outcome.version.empty() ? "new" : outcome.version;
        SetIfGiven(images.appDate, outcome.date);
        return spc ? PrinterPlace::SpcRuntime : PrinterPlace::DfuRuntime;
    case ImageEffect::Bsp:
        images.bspVersion = outcome.version.empty() ? "99" : LoaderVersionDigits(outcome.version);
        SetIfGiven(images.bspDate, outcome.date);
        return spc ? PrinterPlace::SpcUpgradeIdle : PrinterPlace::DfuMode;
    case ImageEffect::BootLoader:
        if (images.bspVersion.empty()) {
            // The boot loader alone runs: it takes its successor at once.
            SetIfGiven(images.bootVersion, LoaderVersionDigits(outcome.version));
            SetIfGiven(images.bootDate, outcome.date);
            return spc ? PrinterPlace::SpcUpgradeIdle : PrinterPlace::DfuMode;
        }
        // A BSP cannot replace the loader under itself: it keeps the image for the trigger and
        // restarts the application, whose SPC face takes the trigger.
        images.bootStaged = true;
        images.stagedBootVersion = LoaderVersionDigits(outcome.version);
        images.stagedBootDate = outcome.date;
        return images.appVersion.empty() ? (spc ? PrinterPlace::SpcUpgradeIdle : PrinterPlace::DfuMode)
                                         : PrinterPlace::SpcRuntime;
    case ImageEffect::FlushBsp:
        images.bspVersion.clear();
        images.bspDate.clear();
        return PrinterPlace::DfuMode;
    case ImageEffect::EraseUserSettings:
        images.userSettingsErased = true;
        return BackToApplication(images, over);
    case ImageEffect::SwitchToSpc:
        if (spc)
            return PrinterPlace::SpcRuntime;
        SetIfGiven(images.appVersion, outcome.version);
        return PrinterPlace::SpcUpgradeIdle;  // the BSP goes on running, now on the SPC face
    case ImageEffect::SwitchToDfu:
        return PrinterPlace::DfuMode;
    case ImageEffect::EraseSerialFlashCommand:
    case ImageEffect::EraseUserSettingsCommand:
        if (spc)
            return PrinterPlace::SpcRuntime;  // the SPC face has no such command
        (outcome.effect == ImageEffect::EraseSerialFlashCommand ? images.serialFlashErased : images.userSettingsErased) =
            true;
        return PrinterPlace::DfuMode;  // the loader that erased goes on running
    }
    return PrinterPlace::DfuMode;
}

bool TriggerBootUpdate(PrinterImages& images)
{
    if (!images.bootStaged || !images.upgradeKey)
        return false;
    images.bootVersion = images.stagedBootVersion;
    SetIfGiven(images.bootDate, images.stagedBootDate);
    images.bootStaged = false;
    images.stagedBootVersion.clear();
    images.stagedBootDate.clear();
    // The new boot loader starts alone: the BSP is loaded afresh for it.
    images.bspVersion.clear();
    images.bspDate.clear();
    return true;
}

PrinterPlace PlaceAfterDetach(const PrinterImages& images)
{
    return images.loaderFace == LoaderFace::Dfu ? PrinterPlace::DfuMode : PrinterPlace::SpcUpgradeIdle;
}

}  // namespace sim
