/*
 * Makes simulated DFU printers from configurations and plugs them into the process-wide USB host,
 * or takes them out again. MakePrinter fixes the location and serial and leaves the printer
 * absent. ReplugPrinter marks it present before attaching it, and UnplugPrinter clears presence
 * before detaching it. AttachSimulatedDevices loads every recording before it plugs anything.
 */
#include "sim/dfu/sim_attach.h"

#include <atomic>
#include <cstdio>

#include "platform/usb/usb_host.h"
#include "sim/dfu/sim_option.h"
#include "sim/replay/replay_session.h"

namespace sim {
namespace {

// Atomic, so concurrent calls never share a port number.
std::atomic<unsigned> g_nextPort{1};

std::string NextLocation()
{
    char text[32];
    // Port 1 gives "Port_#0001.Hub_#0001".
    std::snprintf(text, sizeof(text), "Port_#%04u.Hub_#0001", g_nextPort.fetch_add(1));
    return text;
}

}  // namespace

std::shared_ptr<SimDfuPrinter> MakePrinter(const SimDfuConfig& config, LeaveForSpcHandler onLeaveForSpc)
{
    SimDfuConfig c = config;
    if (c.location.empty())
        c.location = NextLocation();
    // Fixed before construction, so each face of the printer shows the same serial.
    c.serial = SerialOf(c, c.location);  // from here on it goes with the printer to every face
    auto printer = std::make_shared<SimDfuPrinter>(c);
    // After this, ReplugPrinter's SetPresent(true) runs the power-up restart before the host sees
    // the printer.
    printer->SetPresent(false);
    if (onLeaveForSpc)
        printer->SetLeaveForSpc(std::move(onLeaveForSpc));
    return printer;
}

std::shared_ptr<SimDfuPrinter> PlugPrinter(const SimDfuConfig& config, LeaveForSpcHandler onLeaveForSpc)
{
    auto printer = MakePrinter(config, std::move(onLeaveForSpc));
    ReplugPrinter(printer);
    return printer;
}

void ReplugPrinter(const std::shared_ptr<SimDfuPrinter>& printer)
{
    printer->SetPresent(true);
    platform::usb::UsbHost::Instance().Attach(printer);
}

void UnplugPrinter(const std::shared_ptr<SimDfuPrinter>& printer)
{
    printer->SetPresent(false);
    platform::usb::UsbHost::Instance().Detach(printer.get());
}

void UnplugAllPrinters()
{
    // Loops over a snapshot, so detaching does not disturb the iteration.
    for (const auto& p : AttachedPrinters())
        UnplugPrinter(p);
}

std::vector<std::shared_ptr<SimDfuPrinter>> AttachedPrinters()
{
    std::vector<std::shared_ptr<SimDfuPrinter>> printers;
    for (const auto& d : platform::usb::UsbHost::Instance().AttachedDevices())
        if (auto p = std::dynamic_pointer_cast<SimDfuPrinter>(d))
            printers.push_back(std::move(p));
    return printers;
}

bool AttachSimulatedDevices(const std::string& spec, std::string& error)
{
    std::vector<SimDfuConfig> configs;
    std::vector<SimReplaySpec> replays;
    if (!ParseSimSpec(spec, configs, replays, error))
        return false;
    std::vector<std::shared_ptr<ReplaySession>> sessions;
    for (const auto& r : replays) {
        sessions.push_back(ReplaySession::Load(r.file, r.timing, error));
        // A failed load returns here, before any printer or recording is plugged.
        if (!sessions.back())
            return false;
    }
    for (const auto& c : configs)
        PlugPrinter(c);
    for (const auto& s : sessions)
        PlugReplay(s);
    return true;
}

}  // namespace sim
