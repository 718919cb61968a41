#pragma once
// The simulated machine behind the program: the USB bus with its drivers and the simulated
// printers. The program installs it at start (so --sim and the script's plug steps work) and
// removes it at exit (every printer unplugged, every bus thread stopped).
namespace sim {

void InstallSimulatedSystem();
void RemoveSimulatedSystem();

}  // namespace sim
