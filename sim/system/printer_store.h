#pragma once
// A printer that outlives the process: `store=FILE` in a device of a --sim spec keeps the
// printer's state (its face, its images and versions, its serial number) in FILE. When FILE
// exists the printer is plugged in as FILE says, with the device's other keys (identity, faults)
// applied on top; what the printer is when its face changes and when the simulator goes away is
// written back. So several runs of a tool against `--sim 'spc:store=p1.sim'` meet the same
// printer, as runs against a real printer would.
//
// FILE holds one line in the --sim syntax itself, e.g. "spc:model=pelling,state=0,boot=01,...".
#include <string>
#include <vector>

#include "sim/dfu/sim_option.h"

namespace sim {

struct StoredDeviceSpec {
    SimDeviceSpec device;
    std::string store;  // empty: the printer lives as long as the process
};

// Parses a whole --sim spec as ParseSimDevices does, reading each stored printer's FILE. A
// store with count above 1, a FILE that cannot be read or does not hold one printer are errors
// naming the device; nothing is returned then.
bool ParseStoredDevices(const std::string& spec, std::vector<StoredDeviceSpec>& devices, std::string& error);

// The printer's state as a device of a spec ("dfu:..." or "spc:...") and its replacement of FILE.
std::string DfuStateSpec(const SimDfuConfig& config);
std::string SpcStateSpec(const std::string& model, const PrinterImages& images, bool applicationRuns);
// False when FILE could not be written (the old contents stay).
bool WriteStoredState(const std::string& file, const std::string& stateSpec);

}  // namespace sim
