#include "sim/dfu/image_outcome.h"

#include "sim/markers/image_marker.h"

namespace sim {

ImageOutcome DecideImageOutcome(const std::vector<std::uint8_t>& image)
{
    ImageOutcome outcome;
    const auto marker = DecodeImageMarker(image.data(), image.size());
    if (!marker)
        return outcome;
    outcome.version = marker->version;
    switch (marker->action) {
    case ImageAction::SwitchSpcToDfu:
        outcome.effect = ImageEffect::SwitchToDfu;
        break;
    case ImageAction::SwitchDfuToSpc:
        outcome.effect = ImageEffect::SwitchToSpc;
        break;
    case ImageAction::FlushBsp:
        outcome.effect = ImageEffect::FlushBsp;
        break;
    case ImageAction::BootLoader:
        outcome.effect = ImageEffect::BootLoader;
        break;
    case ImageAction::Bsp:
        outcome.effect = ImageEffect::Bsp;
        break;
    case ImageAction::EraseUserSettings:
        outcome.effect = ImageEffect::EraseUserSettings;
        break;
    case ImageAction::Application:
        outcome.effect = ImageEffect::Application;
        break;
    }
    return outcome;
}

void ApplyImageOutcome(const ImageOutcome& outcome, SimDfuConfig& config, bool& bootLoaderRunning)
{
    switch (outcome.effect) {
    case ImageEffect::Application:
        config.appVersion = outcome.version.empty() ? "new" : outcome.version;
        config.face = PrinterFace::DfuRuntime;
        break;
    case ImageEffect::Bsp:
        config.bspVersion = outcome.version.empty() ? "99" : outcome.version;
        config.face = PrinterFace::DfuMode;
        bootLoaderRunning = false;
        break;
    case ImageEffect::BootLoader:
        if (!outcome.version.empty())
            config.bootVersion = outcome.version;
        config.face = PrinterFace::DfuMode;
        bootLoaderRunning = config.bspVersion.empty();
        break;
    case ImageEffect::FlushBsp:
        config.bspVersion.clear();
        config.face = PrinterFace::DfuMode;
        bootLoaderRunning = true;
        break;
    case ImageEffect::EraseUserSettings:
        config.face = config.appVersion.empty() ? PrinterFace::DfuMode : PrinterFace::DfuRuntime;
        break;
    case ImageEffect::SwitchToSpc:
        // The application that now runs shows the SPC face; the printer's owner plugs that face
        // in (SimDfuPrinter::SetLeaveForSpc). Where nobody does, the application's DFU run-time
        // face stands in for it.
        if (!outcome.version.empty())
            config.appVersion = outcome.version;
        config.face = PrinterFace::DfuRuntime;
        break;
    case ImageEffect::SwitchToDfu:
        config.face = PrinterFace::DfuMode;
        bootLoaderRunning = config.bspVersion.empty();
        break;
    }
}

}  // namespace sim
