#pragma once
// What a printer does with an image it has taken, on either face: decided from the image's
// marker (sim/markers), or from the erase command block, in this one place. The faces only carry
// the printer to the place the outcome names. An image without a marker is an application.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_config.h"

namespace sim {

enum class ImageEffect {
    Application,         // new application
    Bsp,                 // new BSP
    BootLoader,          // new boot loader: staged while a BSP runs, installed by the trigger command
    FlushBsp,            // BSP erased: the boot loader runs
    EraseUserSettings,   // the temporary firmware that erases the user settings
    SwitchToSpc,         // leave the DFU face for the SPC face
    SwitchToDfu,         // leave the SPC face for the DFU face
    EraseSerialFlashCommand,   // the erase command block, serial flash
    EraseUserSettingsCommand,  // the erase command block, user settings
};

struct ImageOutcome {
    ImageEffect effect = ImageEffect::Application;
    bool marked = false;  // the image carried a marker (or was a command block)
    std::string version;  // empty: the image does not say
    std::string date;
};

// Where the printer is once an image (or a command) has taken effect.
enum class PrinterPlace {
    DfuRuntime,      // the application's DFU run-time interface
    DfuMode,         // DFU mode: the BSP, or the boot loader when there is no BSP
    SpcRuntime,      // SPC face, run time (state 0): the application
    SpcUpgradeIdle,  // SPC face, upgrade idle (state 2): the BSP, or the boot loader
};

// Over DFU or over SPC the image came.
enum class DeliveredOver { Dfu, Spc };

ImageOutcome DecideImageOutcome(const std::vector<std::uint8_t>& image);
// The loader's family check, made on the block that brings the image's family marker in (byte 4
// of the image, behind any command blocks of the host's in front of it; the erase command block
// is an image of its own): true when the block that took `stream` from `sizeBefore` bytes to its
// size brought the marker and it is the other family's than `family` (the model's). An image
// whose byte 4 is no family marker is not refused here: it carries no family.
bool MarkerBlockIsForeign(const std::vector<std::uint8_t>& stream, std::size_t sizeBefore, std::uint8_t family);
// Whether 'block' is the erase command block, and which erase it asks for.
bool IsEraseCommand(const std::uint8_t* block, std::size_t size, ImageEffect& effect);

// Changes the printer's images as the outcome says and returns where the printer comes back.
PrinterPlace ApplyImageOutcome(const ImageOutcome& outcome, PrinterImages& images, DeliveredOver over);
// The trigger command (command 1 to the download interface in run time): a staged boot loader is
// installed when the upgrade key is fitted, and the printer comes back in DFU mode running it
// alone (true). Without a staged image or the key nothing changes (false).
bool TriggerBootUpdate(PrinterImages& images);
// Where the printer comes back when it restarts into its loader by itself after a detach.
PrinterPlace PlaceAfterDetach(const PrinterImages& images);

// A boot loader or BSP version as the interface string shows it: the two digits after the first
// "v" of the image's version text ("R4 BSP v10" -> "10"), or the text itself when it has none.
std::string LoaderVersionDigits(const std::string& version);

}  // namespace sim
