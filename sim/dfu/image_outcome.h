#pragma once
// What a printer does with the image it has just manifested: decided from the image's marker
// (sim/markers) in this one place. An image without a marker counts as an application image.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_config.h"

namespace sim {

enum class ImageEffect {
    Application,        // new application: restart into the run-time face
    Bsp,                // new BSP: back in DFU mode running it
    BootLoader,         // new boot loader: back in DFU mode (BSP if there is one)
    FlushBsp,           // BSP erased: back in DFU mode running the boot loader
    EraseUserSettings,  // user settings erased: restart into the application when there is one
    SwitchToSpc,        // leave the DFU face for the SPC face
    SwitchToDfu,        // stay on (come back to) the DFU face
};

struct ImageOutcome {
    ImageEffect effect = ImageEffect::Application;
    std::string version;  // empty: the image does not say
};

ImageOutcome DecideImageOutcome(const std::vector<std::uint8_t>& image);
// Changes the printer's images and face as the outcome says.
void ApplyImageOutcome(const ImageOutcome& outcome, SimDfuConfig& config, bool& bootLoaderRunning);

}  // namespace sim
