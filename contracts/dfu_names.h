#pragma once
// Names of the DFU 1.1 vocabulary (contracts/dfu_class.h) as the standard spells them, for
// transcripts, faults and tool output on either side of the wire. The panel's own sentences for
// states and statuses are dfu/dfu_vocabulary.h.
#include <cstdint>

#include "contracts/dfu_class.h"

// "DFU_DETACH", "appIDLE", "errSTALLEDPKT" ...; "?" outside the vocabulary.
const char* DfuRequestName(std::uint8_t request);
const char* DfuStateName(std::uint8_t state);
const char* DfuStatusName(std::uint8_t status);
// Request by its lower-case short name ("detach", "dnload", ... "abort"); false if unknown.
bool DfuRequestFromShortName(const char* name, DfuRequestCode& request);
