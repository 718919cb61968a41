#pragma once
// Plugging simulated printers in on their SPC face. The printer is the same model as the
// simulated DFU printer: an image that switches its face brings it back on the DFU face.
#include <memory>
#include <string>
#include <vector>

#include "sim/spc/sim_spc_printer.h"

namespace sim {

// Fills what the configuration leaves open from the printer model; false if the model is unknown.
bool ResolveSpcConfig(SimSpcConfig& config);

// Plugs in a printer on its SPC face (configuration resolved here); nullptr if the model is unknown.
std::shared_ptr<SimSpcPrinter> PlugSpcPrinter(const SimSpcConfig& config);
void UnplugSpcPrinter(const std::shared_ptr<SimSpcPrinter>& printer);
void ReplugSpcPrinter(const std::shared_ptr<SimSpcPrinter>& printer);
void UnplugAllSpcPrinters();
std::vector<std::shared_ptr<SimSpcPrinter>> AttachedSpcPrinters();

// What a downloaded image does when it takes effect (the marker scheme of sim/markers): an
// application image changes the version the configuration string reports; a face switch or a
// BSP flush takes the printer off the SPC face and plugs it in again on its DFU face.
void ApplySpcImage(SimSpcPrinter& printer, const std::vector<std::uint8_t>& image);

}  // namespace sim
