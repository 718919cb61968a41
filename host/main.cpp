// KESTRUN: the firmware downloader's host program.
#include <iostream>
#include <string>
#include <vector>

#include "host/kestrun_app.h"
#include "host/options.h"
#include "platform/ui/automation.h"
#include "platform/ui/prompter.h"
#include "platform/usb/real_usb.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/process.h"
#include "platform/win/clock.h"
#include "sim/system/simulated_system.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(args, options, error)) {
        std::cerr << "KESTRUN: " << error << "\n\n" << HostUsage();
        return 2;
    }
    if (options.help) {
        std::cout << HostUsage();
        return 0;
    }
    platform::InitTimeScaleFromEnvironment();
    if (options.timeScale >= 1) platform::SetTimeScale(options.timeScale);

    // Headless runs and scripts answer message boxes themselves; a script on a display falls
    // back to real dialogs for the boxes it has no answer queued for.
    std::shared_ptr<platform::ui::ScriptedPrompter> prompter;
    if (options.headless || !options.script.empty()) {
        prompter = std::make_shared<platform::ui::ScriptedPrompter>();
        if (options.headless) {
            prompter->SetEchoToStderr(true);
            prompter->SetForcedAnswer(options.answer);
        } else {
            prompter->SetFallback(platform::ui::MakeGuiPrompter());
        }
        platform::ui::SetPrompter(prompter);
    }

    // Real printers and simulated ones (--sim) sit on the same bus; both are there before the
    // panel first looks, as printers plugged in before the program started would be.
    sim::InstallSimulatedSystem();
    const bool realUsb = !options.noUsb && !platform::usb::RealUsbDisabledByEnvironment();
    if (realUsb) {
        platform::usb::RealUsbSettings settings;
        settings.printerVendorIds = platform::usb::PrinterVendorIdsSetting(platform::ExecutableFolder());
        // A printer that cannot be opened is named in the trace too, once the panel is there.
        settings.notice = [](const std::string& line) { platform::ui::WriteTraceNote(line); };
        if (!platform::usb::StartRealUsb(settings, error))
            std::cerr << "KESTRUN: " << error << " (real printers are left out)\n";
    }
    if (!options.sim.empty() && !sim::AttachAtStart(options.sim, error)) {
        std::cerr << "KESTRUN: --sim " << options.sim << ": " << error << "\n";
        platform::usb::StopRealUsb();
        sim::RemoveSimulatedSystem();
        return 2;
    }
    platform::usb::WaitForUsbBus();
    int status;
    {
        CKESTRUNApp app(options, prompter);
        status = platform::ui::AfxWinMain(app, argc, argv, options.headless);
    }
    platform::usb::StopRealUsb();
    sim::RemoveSimulatedSystem();
    platform::ui::SetPrompter(nullptr);
    return status;
}
