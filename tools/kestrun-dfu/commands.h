#pragma once
// The tool's commands, each one or a few Halvex calls on the device it names, written into the
// report. Every command opens its device, works and closes it again.
#include <string>
#include <vector>

#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"

namespace kdfu {

// What the tool knows of a listed device before it acts on it.
struct DeviceIdentity {
    std::string path;
    std::string name;    // the product string
    std::string serial;  // the serial number string
    unsigned vid = 0, pid = 0, bcd = 0;
    bool dfuMode = false;  // the DFU-mode interface (protocol 2), not the run-time one
    bool answered = false;
};

// The DFU device interfaces present, in the order the system lists them (--device N counts here).
std::vector<std::string> DevicePaths();
DeviceIdentity ReadIdentity(const std::string& path);

// Runs one command; false when it failed (the report says why).
bool RunCommand(const Command& command, const Options& options, Report& report);

}  // namespace kdfu
