#pragma once
// The --sim SPEC text: which simulated printers to attach. Parsed here and nowhere else.
//
//   SPEC    := DEVICE { ';' DEVICE }
//   DEVICE  := KIND [ ':' KEY '=' VALUE { ',' KEY '=' VALUE } ]
//   KIND    := 'dfu' | 'spc'
//   DEVICE  := 'replay:' FILE [ ',timing=' ('0' | '1') ]     a recorded session (docs/recording.md)
//
// dfu keys (docs/sim.md has the full table): model, mode (dfu|boot|runtime), count, vid, pid, bcd,
// iface, transfer, attrs, detach, ep0, poll, manifest, busy, flash, func, extra, stall
// (REQUEST[:COUNT]), vanish (download block), and the printer's images.
// spc keys: model, count, vid, pid, bcd, block, state (0|2), delay, error, vanish, reject, stuck,
// restart, and the printer's images.
// Image keys of both kinds: boot, bsp, app (versions), bootdate, bspdate, appdate (YYYY-MM-DD),
// key (0|1: the upgrade key), detachto (dfu|spc: where the BSP comes up after an SPC detach),
// serial (the USB serial number on every face; with count, the others get "-2", "-3", ...),
// staged, stageddate (a boot loader waiting to be installed), userset, serialflash (erased|kept).
// store=FILE (either kind, handled by sim/system before parsing): the printer's state is read
// from FILE when it exists and written back there, so it outlives the process.
// Numbers are decimal or 0x-prefixed hexadecimal.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/dfu/sim_dfu_config.h"

namespace sim {

// A printer on its SPC face as a spec describes it. The SPC printer itself lives in sim/spc, which
// builds on this folder; what is not given here is left to its model and defaults.
struct SimSpcSpec {
    std::string model = "pelling";
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::optional<std::uint16_t> bcdDevice;
    std::optional<std::uint16_t> blockSize;
    std::optional<std::uint16_t> state;  // 0 run time, 2 upgrade idle
    PrinterImages images;                // the model's, changed by the image keys
    std::optional<std::uint32_t> detachRestartMs;
    std::optional<std::uint32_t> blockDelayMs;
    long errorAtBlock = -1;
    bool errorAlways = false;
    long vanishAtBlock = -1;
    bool vanishAlways = false;
    int rejectCommand = -1;
    bool rejectAlways = false;
    bool stuckAfterDetach = false;
    bool printerClass = false;
    bool vanishAtDetach = false;
};

// A recorded USB session played back (sim/replay): the file, and whether the recorded delays are kept.
struct SimReplaySpec {
    std::string file;
    bool timing = false;
};

// One printer of a spec, on the face it is plugged in on, or a recording.
using SimDeviceSpec = std::variant<SimDfuConfig, SimSpcSpec, SimReplaySpec>;

// Every kind. On failure 'error' names the device (counted from 1) and the key or text at fault.
bool ParseSimDevices(const std::string& spec, std::vector<SimDeviceSpec>& devices, std::string& error);

// DFU printers only, for programs that cannot plug an SPC face: an spc device is an error.
bool ParseSimSpec(const std::string& spec, std::vector<SimDfuConfig>& configs, std::string& error);
// The same, with recordings beside them (kestrun-dfu).
bool ParseSimSpec(const std::string& spec, std::vector<SimDfuConfig>& configs, std::vector<SimReplaySpec>& replays,
                  std::string& error);

}  // namespace sim
