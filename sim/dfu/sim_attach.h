#pragma once
// Attaching simulated printers to the USB host: the entry point of --sim for the program and the
// tools, and the handles tests use to plug, unplug and inspect the printers.
#include <memory>
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_printer.h"

namespace sim {

// Parses the --sim text (sim_option.h, DFU printers and recordings) and plugs in one printer per
// device it names. Nothing is plugged when the text is wrong or a recording cannot be read;
// 'error' then says why. UnplugAllReplays (sim/replay) pulls the recordings out again.
bool AttachSimulatedDevices(const std::string& spec, std::string& error);

// A printer made from the configuration, not plugged in yet (ReplugPrinter plugs it); it gets the
// next free port location unless the configuration names one. 'onLeaveForSpc' plugs its SPC face
// when an image switches it there (none: it stays on its DFU faces).
std::shared_ptr<SimDfuPrinter> MakePrinter(const SimDfuConfig& config, LeaveForSpcHandler onLeaveForSpc = {});
// The same, plugged in.
std::shared_ptr<SimDfuPrinter> PlugPrinter(const SimDfuConfig& config, LeaveForSpcHandler onLeaveForSpc = {});
// Plugs a printer in again (after it vanished or was unplugged).
void ReplugPrinter(const std::shared_ptr<SimDfuPrinter>& printer);
// Pulls the printer out: its requests fail from now on and the bus hears it leave.
void UnplugPrinter(const std::shared_ptr<SimDfuPrinter>& printer);
void UnplugAllPrinters();

// The simulated printers attached now, in the order they were plugged in.
std::vector<std::shared_ptr<SimDfuPrinter>> AttachedPrinters();

}  // namespace sim
