#pragma once
// Where a device backend plugs in without the host knowing it: the simulator library registers
// its attach function when it is loaded; the host passes the --sim option through.
#include <string>

namespace platform::ui {

// Attaches the simulated devices described by spec; false with error set when spec is not valid.
using SimulatorAttachFn = bool (*)(const std::string& spec, std::string& error);

void RegisterSimulatorAttach(SimulatorAttachFn attach);
SimulatorAttachFn RegisteredSimulatorAttach();

}  // namespace platform::ui
