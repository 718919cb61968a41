// kestrun-dfu: the technician's command-line view of DFU printers, through Halvex.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/usb/real_usb.h"
#include "platform/usb/recording_format.h"
#include "platform/usb/usb_bus.h"
#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "platform/win/process.h"
#include "platform/win/session_log.h"
#include "platform/win/whole_file.h"
#include "sim/dfu/sim_attach.h"
#include "sim/replay/replay_session.h"
#include "sim/spc/sim_spc_attach.h"
#include "sim/system/printer_registry.h"
#include "tools/kestrun-dfu/commands.h"
#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"

namespace {

// A copy of a recording without the printer's serial numbers and the firmware it was sent, for a
// bug report (docs/recording.md).
int Redact(const kdfu::Command& command)
{
    platform::usb::UsbRecording recording;
    std::string error;
    if (!platform::usb::LoadRecording(command.file, recording, error)) {
        std::fprintf(stderr, "kestrun-dfu: %s\n", error.c_str());
        return 1;
    }
    platform::usb::RedactRecording(recording);
    if (!platform::ReplaceFileWhole(command.target, platform::usb::RecordingJson(recording))) {
        std::fprintf(stderr, "kestrun-dfu: %s cannot be written\n", command.target.c_str());
        return 1;
    }
    std::printf("command: recording redact\nin: %s\nout: %s\n", command.file.c_str(), command.target.c_str());
    return 0;
}

int Run(const kdfu::Options& options);

}  // namespace

int main(int argc, char** argv)
{
    kdfu::Options options;
    std::string error;
    if (!kdfu::ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kestrun-dfu: %s\n%s", error.c_str(), kdfu::UsageText());
        // A program reading --json output gets the error as JSON too, shaped as a command's
        // report, whatever else was wrong with the line.
        if (std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--json") == 0; }))
            std::printf("[{\"result\":\"failed\",\"error\":%s,\"usage\":true}]\n", JsonString(error).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kdfu::UsageText(), stdout);
        return 0;
    }
    std::string header = std::string("kestrun-dfu ") + KESTRUN_VERSION_TEXT + ":";
    for (int i = 0; i < argc; ++i)
        header += std::string(" ") + argv[i];
    platform::StartSessionLog("kestrun-dfu", header);
    const int status = options.commands.front().name == "recording-redact" ? Redact(options.commands.front()) : Run(options);
    platform::StopSessionLog("exit status " + std::to_string(status));
    return status;
}

namespace {

int Run(const kdfu::Options& options)
{
    std::string error;
    platform::InitTimeScaleFromEnvironment();
    if (options.timeScale >= 1)
        platform::SetTimeScale(options.timeScale);

    platform::usb::StartUsbBus();
    if (!options.noUsb && !platform::usb::RealUsbDisabledByEnvironment()) {
        platform::usb::RealUsbSettings settings;
        settings.printerVendorIds = platform::usb::PrinterVendorIdsSetting(platform::ExecutableFolder());
        settings.recordPath = options.record;
        settings.program = "kestrun-dfu";
        if (!platform::usb::StartRealUsb(settings, error)) {
            std::fprintf(stderr, "kestrun-dfu: %s (real devices are left out)\n", error.c_str());
            // A recording asked for and not made must not pass unnoticed.
            if (!options.record.empty()) {
                platform::usb::StopUsbBus();
                platform::usb::UsbHost::Instance().Shutdown();
                return 2;
            }
        }
    } else if (!options.record.empty()) {
        std::fprintf(stderr, "kestrun-dfu: --record records the real USB devices, which are left out here\n");
        platform::usb::StopUsbBus();
        platform::usb::UsbHost::Instance().Shutdown();
        return 2;
    }
    // The simulated machine the window runs on: printers on either face, numbered in one registry,
    // switching faces as their images say, and kept between runs with store=FILE.
    if (!options.sim.empty() && !sim::PlugRegisteredPrinters(options.sim, error)) {
        std::fprintf(stderr, "kestrun-dfu: %s\n", error.c_str());
        platform::usb::StopRealUsb();
        platform::usb::StopUsbBus();
        platform::usb::UsbHost::Instance().Shutdown();
        return 2;
    }
    platform::usb::WaitForUsbBus();

    bool allOk = true;
    int status = -1;  // the first command's own status (usage error, unreadable file), if any
    std::string out = options.json ? "[" : "";
    for (size_t i = 0; i < options.commands.size(); ++i) {
        kdfu::Report report;
        allOk = kdfu::RunCommand(options.commands[i], options, report) && allOk;
        if (status < 0)
            status = report.ExitStatus();
        if (options.json)
            out += (i ? "," : "") + report.AsJson().substr(0, report.AsJson().size() - 1);
        else
            out += (i ? "\n" : "") + report.AsText();
        // The log keeps the text form whichever form was printed.
        std::istringstream lines(report.AsText());
        for (std::string line; std::getline(lines, line);)
            platform::SessionLogLine("report", line, platform::NonUtf8::Escape);
    }
    if (options.json)
        out += "]\n";
    std::fputs(out.c_str(), stdout);

    platform::usb::StopRealUsb();
    // A stored printer's state is written as it is pulled out.
    sim::ForgetRegisteredPrinters();
    sim::UnplugAllPrinters();
    sim::UnplugAllSpcPrinters();
    sim::UnplugAllReplays();
    platform::usb::WaitForUsbBus();
    platform::usb::StopUsbBus();
    platform::usb::UsbHost::Instance().Shutdown();
    if (status >= 0)
        return status;
    return allOk ? 0 : 1;
}

}  // namespace
