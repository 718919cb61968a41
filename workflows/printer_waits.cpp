#include "workflows/printer_waits.h"

#include "dfu/device_side.h"
#include "platform/win/clock.h"
#include "platform/win/message_box.h"

namespace {
// A printer that shows its run-time face again is given this long before the second detach.
constexpr DWORD kSecondDetachDelayMs = 10000;
// Ticks between looks when nothing announced a change (half a second).
constexpr DWORD kLookEveryTicks = 10;
}  // namespace

bool CPrinterWaits::CheckDeviceInfo(HeldDevice& device)
{
    std::vector<DEVICEINFO*> list;
    if (!m_ctx.table.GetSelectedDevices(list) || list.size() != 1) return false;
    // A share, so the record outlives a removal while the workflow still looks at it.
    device = m_ctx.table.Hold(list[0]);
    return device != nullptr;
}

bool CPrinterWaits::TickWait(const std::function<bool()>& found)
{
    const std::uint64_t start = platform::ScaledNowMs();
    bool done = false;
    bool looked = false;
    unsigned changesSeen = 0;
    DWORD lookedAt = 0;
    m_wake.WaitUntil([&] {
        const auto ticks = static_cast<DWORD>((platform::ScaledNowMs() - start) / WAIT_TICK_MS);
        if (ticks > WAIT_TICK_LIMIT) return true;
        const unsigned changes = m_changes;
        if (looked && changes == changesSeen && ticks - lookedAt < kLookEveryTicks) return false;
        looked = true;
        changesSeen = changes;
        lookedAt = ticks;
        done = found();
        return done;
    }, WAIT_TICK_MS);
    return done;
}

void CPrinterWaits::TimeOut(const char* text) { m_ctx.panel.Prompt(text, "Error", MB_OK); }

bool CPrinterWaits::UltimateBspWait(HeldDevice& device)
{
    bool detachedAgain = false;
    const bool found = TickWait([&] {
        if (CheckDeviceInfo(device)) {
            const DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
            if (mode == DeviceMode::DfuBsp) return true;
            if (mode == DeviceMode::DfuApp && !detachedAgain) {
                Sleep(kSecondDetachDelayMs);
                // Look again before detaching: the run-time record seen may have been the face
                // just detached, not yet gone from the list, and by now the printer may be in DFU
                // mode, where a DETACH and the reset after it would send it back to its application.
                if (CheckDeviceInfo(device) && m_mode.DetermineDeviceMode(device.get()) == DeviceMode::DfuApp) {
                    m_ctx.panel.AddTraceLine("Printer came back in RUN mode... sending DFU_DETACH again");
                    m_manual.OnDetach();
                    detachedAgain = true;
                }
                if (CheckDeviceInfo(device) && m_mode.DetermineDeviceMode(device.get()) == DeviceMode::DfuBsp) return true;
            }
        }
        return m_mode.SpcPresent() && m_mode.DetermineDeviceMode(nullptr) == DeviceMode::SpcBsp;
    });
    if (!found) TimeOut("Time out on Wait for device");
    return found;
}

bool CPrinterWaits::WaitForBootMode(HeldDevice& device)
{
    const bool found = TickWait([&] {
        if (CheckDeviceInfo(device) && m_mode.DetermineDeviceMode(device.get()) == DeviceMode::DfuBoot) return true;
        return m_mode.SpcPresent() && m_mode.DetermineDeviceMode(nullptr) == DeviceMode::SpcBoot;
    });
    if (!found) TimeOut("Time out on Wait for device");
    return found;
}

bool CPrinterWaits::WaitForDfuMode(HeldDevice& device, DeviceMode wanted)
{
    // The run-time face has to go first, or the wait would take it for the new device.
    if (!TickWait([&] { return !(CheckDeviceInfo(device) && IsApplicationSideDevice(*device)); })) {
        TimeOut("Time out on Wait for DFU device");
        return false;
    }
    device = nullptr;
    if (!TickWait([&] { return CheckDeviceInfo(device); })) {
        TimeOut("Time out on Wait for DFU device (CheckDeviceInfo)");
        return false;
    }
    if (!TickWait([&] { return m_mode.DetermineDeviceMode(device.get()) == wanted; })) {
        TimeOut("Time out on Wait for DFU device (DetermineDeviceMode)");
        return false;
    }
    return true;
}
