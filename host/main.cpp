// KESTRUN: the firmware downloader's host program.
#include <iostream>
#include <string>
#include <vector>

#include "host/kestrun_app.h"
#include "host/options.h"
#include "platform/ui/prompter.h"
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

    // The printers this program talks to sit on the simulated USB bus until real devices come.
    sim::InstallSimulatedSystem();
    if (!options.sim.empty() && !sim::AttachAtStart(options.sim, error)) {
        std::cerr << "KESTRUN: --sim " << options.sim << ": " << error << "\n";
        sim::RemoveSimulatedSystem();
        return 2;
    }
    int status;
    {
        CKESTRUNApp app(options, prompter);
        status = platform::ui::AfxWinMain(app, argc, argv, options.headless);
    }
    sim::RemoveSimulatedSystem();
    platform::ui::SetPrompter(nullptr);
    return status;
}
