// kestrun-dfu: the technician's command-line view of DFU printers, through Halvex.
#include <cstdio>
#include <string>

#include "platform/usb/real_usb.h"
#include "platform/usb/usb_bus.h"
#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "platform/win/process.h"
#include "sim/dfu/sim_attach.h"
#include "tools/kestrun-dfu/commands.h"
#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"

int main(int argc, char** argv)
{
    kdfu::Options options;
    std::string error;
    if (!kdfu::ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kestrun-dfu: %s\n%s", error.c_str(), kdfu::UsageText());
        return 2;
    }
    if (options.help) {
        std::fputs(kdfu::UsageText(), stdout);
        return 0;
    }
    platform::InitTimeScaleFromEnvironment();
    if (options.timeScale >= 1)
        platform::SetTimeScale(options.timeScale);

    platform::usb::StartUsbBus();
    if (!options.noUsb && !platform::usb::RealUsbDisabledByEnvironment()) {
        platform::usb::RealUsbSettings settings;
        settings.printerVendorIds = platform::usb::PrinterVendorIdsSetting(platform::ExecutableFolder());
        if (!platform::usb::StartRealUsb(settings, error))
            std::fprintf(stderr, "kestrun-dfu: %s (real devices are left out)\n", error.c_str());
    }
    if (!options.sim.empty() && !sim::AttachSimulatedDevices(options.sim, error)) {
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
    }
    if (options.json)
        out += "]\n";
    std::fputs(out.c_str(), stdout);

    platform::usb::StopRealUsb();
    sim::UnplugAllPrinters();
    platform::usb::WaitForUsbBus();
    platform::usb::StopUsbBus();
    platform::usb::UsbHost::Instance().Shutdown();
    if (status >= 0)
        return status;
    return allOk ? 0 : 1;
}
