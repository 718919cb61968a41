#pragma once
// The simulated printers of the machine, numbered in the order they were first plugged in. A
// printer is one device whichever face it shows: when an image switches it between its SPC and
// DFU faces it keeps its number, and unplug and replug act on the face it shows now.
//
// The registry changes a printer's face and presence under its own lock, before the bus hears of
// it, so once the bus has delivered everything the numbering is up to date too.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_printer.h"
#include "sim/spc/sim_spc_printer.h"

namespace sim {

// One registered printer: exactly one of the faces is set, the one it shows now.
struct RegisteredPrinter {
    std::shared_ptr<SimDfuPrinter> dfu;
    std::shared_ptr<SimSpcPrinter> spc;
    bool pulledOut = false;  // unplugged by hand (a printer that dropped off by itself is not)
    std::string store;       // the file the printer's state outlives the process in (store=FILE)
};

// Plugs in the printers a --sim spec names (either kind) and numbers them; nothing is plugged when
// the text is wrong.
bool PlugRegisteredPrinters(const std::string& spec, std::string& error);
// 'which': "all" or a number from 1. Unplug pulls out the face shown now; replug puts back the
// face the printer had when it was pulled out (or dropped off the bus by itself).
bool UnplugRegisteredPrinters(const std::string& which, std::string& error);
bool ReplugRegisteredPrinters(const std::string& which, std::string& error);
// Every printer so far, in number order (index 0 is printer 1).
std::vector<RegisteredPrinter> RegisteredPrinters();
// True when no face switch is under way and the bus has delivered every plug and unplug so far.
// Never blocks.
bool RegisteredPrintersSettled();
// What a script may ask of printer N (expect-printer): "N KEY=VALUE ...". Keys: face (dfu, spc),
// image (boot, bsp, app: the image that runs), boot, bsp (vNN, or none), app (the version, with or
// without the "R" the configuration string puts in front), staged (vNN of a staged boot loader,
// or none), userset, flash (erased, kept), state (the SPC state word, or the DFU state number).
enum class PrinterExpectation { Met, Differs, Invalid };
PrinterExpectation ExpectRegisteredPrinter(const std::string& text, std::string& error);
// The printer's state in those keys, e.g. "face=dfu image=bsp boot=v01 bsp=v08 app=1.20 ...".
std::string DescribeRegisteredPrinter(const RegisteredPrinter& printer);

// Tests: faults for the faces a printer has not shown yet. When an image moves a registered printer
// to its other face, the hook of that kind gets the new face's configuration before the face is
// made, under the registry's lock (it must not call back into the registry); answering false keeps
// the new face off the bus, as a printer that drops off while it switches (a replug brings it).
// Empty hooks (the default) change nothing.
struct FaceSwitchHooks {
    std::function<bool(SimDfuConfig&)> dfu;
    std::function<bool(SimSpcConfig&)> spc;
};
void SetFaceSwitchHooks(FaceSwitchHooks hooks);

// Pulls every printer out and forgets them all; a stored printer's state is written first.
void ForgetRegisteredPrinters();

}  // namespace sim
