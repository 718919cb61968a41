#pragma once
// The simulator's names for the DFU 1.1 vocabulary (contracts/dfu_class.h), as its transcripts,
// faults and the kestrun-dfu tool show them.
#include <cstdint>

#include "contracts/dfu_class.h"

namespace sim {

// "DFU_DETACH", "appIDLE", "errSTALLEDPKT" ...; "?" outside the vocabulary.
const char* DfuRequestText(std::uint8_t request);
const char* DfuStateText(std::uint8_t state);
const char* DfuStatusText(std::uint8_t status);
// Request by its lower-case short name ("detach", "dnload", ... "abort"); false if unknown.
bool DfuRequestFromName(const char* name, DfuRequestCode& request);

}  // namespace sim
