#pragma once
// Where a device backend plugs in without the host knowing it: the program's composition root
// registers the simulator's entry points; the host passes --sim and the script's plug steps through.
#include <string>

namespace platform::ui {

struct SimulatorHooks {
    // Attaches the simulated devices described by spec; false with error set when spec is not valid.
    bool (*attach)(const std::string& spec, std::string& error) = nullptr;
    // Pulls out ("unplug") or puts back ("replug") simulated devices: which is "all" or the
    // 1-based number of a device in the order it was first plugged in.
    bool (*unplug)(const std::string& which, std::string& error) = nullptr;
    bool (*replug)(const std::string& which, std::string& error) = nullptr;
    // True once every plug and unplug so far has reached the windows that listen for device
    // changes; never blocks, so the window thread can poll it. The hooks handed out also wait for
    // the device-change work those windows still have in hand (below).
    bool (*settled)() = nullptr;
    // Compares a printer's state with a script's expectation, "N KEY=VALUE ..." (the keys are the
    // simulator's): 0 met, 1 not (yet) met, 2 the expectation itself is wrong; error says why.
    int (*expectPrinter)(const std::string& expectation, std::string& error) = nullptr;
};

void RegisterSimulator(const SimulatorHooks& hooks);
// The registered hooks; all null when no simulator is built in.
SimulatorHooks RegisteredSimulator();

// Device-change work still in hand: platform/win/device_change_work.h.

}  // namespace platform::ui
