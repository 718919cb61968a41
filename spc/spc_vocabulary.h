#pragma once
// The host's texts of the SPC protocol's vocabulary (contracts/spc_protocol.h): download states,
// report types and Command Rejected reasons.
#include <cstdint>

#include "contracts/spc_protocol.h"

// Not a printer's state: the host writes it over the state word once it has consumed a "Ready for
// next Block", so that only a later report counts for the next block.
constexpr std::uint16_t SPC_STATE_HOST_BLOCK_TAKEN = 0x0FFF;

// Texts of the vocabulary ("Upgrade Idle", "Event", "Feature busy"); "" for a value outside it.
const char* SpcStateName(std::uint16_t state);
const char* SpcReportTypeName(std::int8_t type);
const char* SpcRejectReasonText(std::uint8_t reason);
const char* SpcErrorStateName(std::uint16_t state);
