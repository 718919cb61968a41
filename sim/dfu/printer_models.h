#pragma once
// The simulated printer models: each one's identity (the product ids of its faces, from the
// printer product table, and bcdDevice) and the image versions a fresh printer of the model
// carries, and the image family its loader takes. Data only, looked up here.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_config.h"

namespace sim {

// The simulator's own vendor id.
constexpr std::uint16_t SIM_PRINTER_VENDOR_ID = 0x3E2A;

struct PrinterModelInfo {
    const char* key;            // name in a --sim spec: "tarrow", "pelling", ...
    const char* name;           // model name shown in strings: "Tarrow", ...
    std::uint16_t spcPid;       // SPC composite face (application running)
    std::uint16_t runtimePid;   // DFU run-time face of the application
    std::uint16_t dfuPid;       // DFU mode (boot loader or BSP running)
    std::uint16_t bcdDevice;
    const char* bootVersion;    // two digits, shown as "vNN"
    const char* bspVersion;
    const char* appVersion;
    const char* bootDate;
    const char* bspDate;        // before 2010-04-27 for a BSP the host counts as old
    const char* appDate;
    LoaderFace loaderFace;      // where the BSP comes up after a detach on the SPC face
    std::uint8_t family;        // the family marker of the images its loader takes
};

// nullptr if the key is unknown.
const PrinterModelInfo* FindPrinterModel(const std::string& key);
const std::vector<PrinterModelInfo>& PrinterModels();
// The family marker of the model's images (FAMILY_MARKER_PELLING for an unknown key).
std::uint8_t PrinterFamily(const std::string& key);

}  // namespace sim
