#pragma once
// Where the printer is: which face it shows and which of its images runs, and the one device a
// workflow acts on.
#include <memory>

#include "dfu/dfu_engine_context.h"
#include "dfu/printer_model.h"
#include "spc/spc_printer.h"

// Scoped: the SPC side has names of its own.
enum class DeviceMode : int { SpcBoot = 0, SpcBsp = 1, SpcApp = 2, DfuBoot = 3, DfuBsp = 4, DfuApp = 5, NoMode = 6 };

// A printer answering on its SPC face (run time, BSP or boot), which must be switched to DFU first.
inline bool IsSpcMode(DeviceMode m) { return m == DeviceMode::SpcApp || m == DeviceMode::SpcBsp || m == DeviceMode::SpcBoot; }

// A share of a device record: it stays valid while a workflow looks at it, even after the
// device left the table.
using HeldDevice = std::shared_ptr<DEVICEINFO>;

class CPrinterMode {
public:
    // spc may be null: no SPC printer can be present.
    CPrinterMode(CDfuEngineContext& ctx, ISpcPrinterState* spc) : m_ctx(ctx), m_spc(spc) {}

    DeviceMode DetermineDeviceMode(const DEVICEINFO* device);
    // The one selected DFU device (none, with true, when an SPC printer is attached).
    bool GetSelectedDevice(DEVICEINFO*& device);
    bool GetSelectedDevice(HeldDevice& device);
    bool SpcPresent() { return m_spc && m_spc->IsPresent(); }

private:
    CDfuEngineContext& m_ctx;
    ISpcPrinterState* m_spc;
};
