#pragma once
// The simulated machine behind the program: the USB bus with its drivers and the simulated
// printers. The program installs it at start (so --sim and the script's plug steps work) and
// removes it at exit (every printer unplugged, every bus thread stopped).
#include <string>

namespace sim {

void InstallSimulatedSystem();
void RemoveSimulatedSystem();

// Plugs in the printers spec names and returns once the bus has reported them, so they are
// present when the program first looks (as printers attached before it started would be).
bool AttachAtStart(const std::string& spec, std::string& error);

}  // namespace sim
