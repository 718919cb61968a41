#pragma once
// Plugging simulated printers in on their SPC face, and the face switch in both directions. The
// printer is the same model as the simulated DFU printer: an image that switches its face brings
// it back on the other face, same model and location.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_printer.h"
#include "sim/spc/sim_spc_printer.h"

namespace sim {

// Who takes a printer from its SPC face to its DFU face (SimSpcPrinter::onLeaveForDfu).
using SpcLeaveHandler = std::function<void(SimSpcPrinter& printer, const SimDfuConfig& dfu)>;

// Fills what the configuration leaves open from the printer model; false if the model is unknown.
bool ResolveSpcConfig(SimSpcConfig& config);

// A printer on its SPC face (configuration resolved here), not plugged in yet (ReplugSpcPrinter
// plugs it); nullptr if the model is unknown. 'onLeaveForDfu' empty: LeaveSpcForDfu.
std::shared_ptr<SimSpcPrinter> MakeSpcPrinter(const SimSpcConfig& config, SpcLeaveHandler onLeaveForDfu = {});
// The same, plugged in.
std::shared_ptr<SimSpcPrinter> PlugSpcPrinter(const SimSpcConfig& config, SpcLeaveHandler onLeaveForDfu = {});
void UnplugSpcPrinter(const std::shared_ptr<SimSpcPrinter>& printer);
void ReplugSpcPrinter(const std::shared_ptr<SimSpcPrinter>& printer);
void UnplugAllSpcPrinters();
std::vector<std::shared_ptr<SimSpcPrinter>> AttachedSpcPrinters();

// DFU -> SPC: the SPC face of a printer whose DFU face leaves for it, in the state its image
// chose (run time or upgrade idle), carrying the images the DFU face now has. (SPC -> DFU:
// SimSpcPrinter::DfuFace.)
SimSpcConfig SpcFaceOf(const SimDfuConfig& dfu);

// The switches for printers that nobody else keeps track of: the old face leaves the bus and the
// new one is plugged in with these same handlers, so a printer can go back and forth.
void LeaveSpcForDfu(SimSpcPrinter& printer, const SimDfuConfig& dfu);
void LeaveForSpc(const std::shared_ptr<SimDfuPrinter>& printer);

}  // namespace sim
