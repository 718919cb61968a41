#pragma once
// The --sim SPEC text: which simulated printers to attach. Parsed here and nowhere else.
//
//   SPEC    := DEVICE { ';' DEVICE }
//   DEVICE  := 'dfu' [ ':' KEY '=' VALUE { ',' KEY '=' VALUE } ]
//
// Keys (docs/sim.md has the full table): model, mode (dfu|boot|runtime), count, vid, pid, bcd,
// iface, transfer, attrs, detach, ep0, poll, manifest, busy, flash, func, extra, boot, bsp, app,
// stall (REQUEST[:COUNT]), vanish (download block).
// Numbers are decimal or 0x-prefixed hexadecimal.
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_config.h"

namespace sim {

// On failure 'error' names the device (counted from 1) and the key or text at fault.
bool ParseSimSpec(const std::string& spec, std::vector<SimDfuConfig>& configs, std::string& error);

}  // namespace sim
