#pragma once
// Command line of kestrun-dfu, parsed in one place.
//
//   kestrun-dfu [--sim SPEC] [--no-usb] [--json] [--time-scale N] [--device N | --path PATH] COMMAND [ARG] [COMMAND [ARG]]...
#include <string>
#include <vector>

namespace kdfu {

struct Command {
    std::string name;      // list, descriptors, state, status, clear, abort, detach, reset, cycle, version, count, wait
    unsigned argument = 0; // detach: time-out in ms
};

struct Options {
    std::string sim;       // --sim SPEC: simulated printers to attach beside the real ones
    bool noUsb = false;    // --no-usb: leave the real USB devices out
    bool json = false;
    double timeScale = 0;  // 0: KESTRUN_TIME_SCALE or 1
    int device = 0;        // --device N: index in the device list
    std::string path;      // --path PATH: an interface path instead
    bool help = false;
    std::vector<Command> commands;
};

// False with 'error' set when the command line is wrong.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);
const char* UsageText();

}  // namespace kdfu
