#pragma once
// A printer as the engine knows it now, from a DFU record or from the SPC access object.
#include <optional>

#include "dfu/device_info.h"
#include "spc/spc_device.h"
#include "workflows/workflow_outcome.h"

PrinterSnapshot DfuSnapshot(const DEVICEINFO& d);
// Null while no SPC printer is attached.
std::optional<PrinterSnapshot> SpcSnapshot(const CSpcDevice& spc);
