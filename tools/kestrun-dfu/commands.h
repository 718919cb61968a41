#pragma once
// The tool's commands, each one or a few Halvex calls on the device it names, written into the
// report. Every command opens its device, works and closes it again.
#include <string>

#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"

namespace kdfu {

// Runs one command; false when it failed (the report says why).
bool RunCommand(const Command& command, const Options& options, Report& report);

}  // namespace kdfu
