#include "workflows/device_mode.h"

#include "dfu/device_side.h"
#include "platform/win/message_box.h"

namespace {
// An SPC printer in upgrade idle whose configuration carries this date runs its boot loader.
constexpr const char* kBootLoaderDate = "2009-12-18";
}  // namespace

DeviceMode CPrinterMode::DetermineDeviceMode(const DEVICEINFO* device)
{
    if (SpcPresent()) {
        if (m_spc->IsNormalRuntime()) return DeviceMode::SpcApp;
        if (m_spc->IsUpgradeIdle())
            return m_spc->ConfigurationString().Find(kBootLoaderDate) >= 0 ? DeviceMode::SpcBoot : DeviceMode::SpcBsp;
        return DeviceMode::NoMode;
    }
    if (!device) return DeviceMode::NoMode;
    if (IsApplicationSideDevice(*device)) return DeviceMode::DfuApp;
    if (IsDfuSideDevice(*device)) {
        if (static_cast<PrinterModel>(m_ctx.state.m_nModelCode) != PrinterModel::Tarrow) return DeviceMode::DfuBsp;
        return device->m_strInterface.Find('B') >= 0 ? DeviceMode::DfuBoot : DeviceMode::DfuBsp;
    }
    return DeviceMode::NoMode;
}

bool CPrinterMode::GetSelectedDevice(DEVICEINFO*& device)
{
    device = nullptr;
    if (SpcPresent()) return true;
    // The list query is one step on the window thread; holding the engine's lock around it here
    // could deadlock against an arrival that waits for the lock there.
    std::vector<DEVICEINFO*> list;
    if (!m_ctx.table.SelectedDevicesOrSay(list, nullptr)) return false;
    if (list.size() > 1) {
        m_ctx.panel.Prompt("Only support one device at this time - Abort", nullptr, MB_OK);
        return false;
    }
    device = list[0];
    return true;
}

bool CPrinterMode::GetSelectedDevice(HeldDevice& device)
{
    DEVICEINFO* listed = nullptr;
    const bool ok = GetSelectedDevice(listed);
    device = listed ? m_ctx.table.Hold(listed) : nullptr;
    // A record that left the table between the two steps counts as no selection.
    return ok && (!listed || device);
}
