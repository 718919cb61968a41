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

// What happens when a downloaded image takes effect on the SPC face (SimSpcPrinter::onImageApplied).
using SpcImageHandler = std::function<void(SimSpcPrinter& printer, const std::vector<std::uint8_t>& image)>;

// Fills what the configuration leaves open from the printer model; false if the model is unknown.
bool ResolveSpcConfig(SimSpcConfig& config);

// A printer on its SPC face (configuration resolved here), not plugged in yet (ReplugSpcPrinter
// plugs it); nullptr if the model is unknown. 'onImageApplied' empty: ApplySpcImage.
std::shared_ptr<SimSpcPrinter> MakeSpcPrinter(const SimSpcConfig& config, SpcImageHandler onImageApplied = {});
// The same, plugged in.
std::shared_ptr<SimSpcPrinter> PlugSpcPrinter(const SimSpcConfig& config, SpcImageHandler onImageApplied = {});
void UnplugSpcPrinter(const std::shared_ptr<SimSpcPrinter>& printer);
void ReplugSpcPrinter(const std::shared_ptr<SimSpcPrinter>& printer);
void UnplugAllSpcPrinters();
std::vector<std::shared_ptr<SimSpcPrinter>> AttachedSpcPrinters();

// SPC -> DFU: what a downloaded image does when it takes effect (the marker scheme of
// sim/markers). An application image changes the version the configuration string reports (done
// here, nothing returned); a face switch or a BSP flush returns the DFU face the printer comes
// back on: DFU mode, same model, identity, location and application.
std::optional<SimDfuConfig> DfuFaceAfterImage(SimSpcPrinter& printer, const std::vector<std::uint8_t>& image);
// DFU -> SPC: the SPC face of a printer whose DFU face leaves for it, in run time, reporting the
// application version the DFU face now carries.
SimSpcConfig SpcFaceOf(const SimDfuConfig& dfu);

// The switches for printers that nobody else keeps track of: the old face leaves the bus and the
// new one is plugged in with these same handlers, so a printer can go back and forth.
void ApplySpcImage(SimSpcPrinter& printer, const std::vector<std::uint8_t>& image);
void LeaveForSpc(const std::shared_ptr<SimDfuPrinter>& printer);

}  // namespace sim
