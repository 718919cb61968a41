#pragma once
// The waits that follow a printer through its re-enumerations. Each counts its own 50 ms ticks on
// the clock from its own start and gives up once the count passes 3000 (3001 ticks, about 150 s):
// two workflows waiting at once neither stop nor reset each other's count. Between looks a wait
// sleeps: a device row arriving or leaving or an SPC printer's state report (NotifyChange) makes
// it look again at once; each tick only lets it check its limit, and every tenth tick it looks
// again anyway, for changes nobody announces. Every wait is a cancellation point of its worker.
#include <atomic>
#include <functional>
#include <memory>

#include "dfu/dfu_manual.h"
#include "spc/spc_signal.h"
#include "workflows/device_mode.h"

// A wait's tick, and the ticks it may use: it gives up when its count exceeds the limit.
constexpr DWORD WAIT_TICK_MS = 50;
constexpr DWORD WAIT_TICK_LIMIT = 3000;

class CPrinterWaits {
public:
    CPrinterWaits(CDfuEngineContext& ctx, CPrinterMode& mode, CDfuManualCommands& manual)
        : m_ctx(ctx), m_mode(mode), m_manual(manual)
    {
    }

    // Any thread: something a wait looks at may have changed.
    void NotifyChange()
    {
        ++m_changes;
        m_wake.Notify();
    }

    // The one listed device (no lock, no message): true only when exactly one is listed.
    bool CheckDeviceInfo(HeldDevice& device);
    // The printer runs its BSP: a listed device in DFU BSP mode, or an SPC printer in SpcBsp. A
    // printer that comes back on its run-time face is detached once more, once.
    bool UltimateBspWait(HeldDevice& device);
    // The printer runs its boot loader (DFU or SPC face).
    bool WaitForBootMode(HeldDevice& device);
    // The run-time face goes, a device is listed, and its mode becomes `wanted`.
    bool WaitForDfuMode(HeldDevice& device, DeviceMode wanted);

private:
    // Starts a tick count of its own and asks `found` at once and after every wake until it
    // holds (true) or the count passes the limit (false).
    bool TickWait(const std::function<bool()>& found);
    void TimeOut(const char* text);

    CDfuEngineContext& m_ctx;
    CPrinterMode& m_mode;
    CDfuManualCommands& m_manual;
    CSpcSignal m_wake;
    std::atomic<unsigned> m_changes{0};
};
