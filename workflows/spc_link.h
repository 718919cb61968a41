#pragma once
// The engine's link between the SPC access object and the rest: the object's trace and message
// boxes go to the panel, its printer gets a record-less row in the device table, its timers are
// the host's; and, the other way round, the attached SPC printer's state and operations as the
// workflows ask for them.
#include <functional>

#include "dfu/device_table.h"
#include "dfu/panel_services.h"
#include "spc/spc_device.h"

#include "workflows/device_mode.h"
#include "workflows/spc_printer_ops.h"

class CSpcLink : public ISpcPanel, public ISpcPrinterState, public ISpcPrinterOps {
public:
    CSpcLink(IPanel& panel, CDeviceTable& table, CSpcDevice& spc, CPrinterMode& mode)
        : m_panel(panel), m_table(table), m_spc(spc), m_mode(mode)
    {
    }

    // ISpcPanel (any thread).
    void AddTraceLine(const char* text) override;
    void ShowMessage(const char* text, const char* caption) override;
    void AddSpcDeviceRow() override;
    void RemoveSpcRows() override;
    void SetSpcTimer(UINT id, UINT periodMs) override;
    void KillSpcTimer(UINT id) override;

    // ISpcPrinterState.
    bool IsPresent() override { return m_spc.IsPresent(); }
    bool IsNormalRuntime() override { return m_spc.IsNormalRuntime(); }
    bool IsUpgradeIdle() override { return m_spc.IsUpgradeIdle(); }
    CString ConfigurationString() override;

    // ISpcPrinterOps (workflow workers).
    bool Detach() override { return m_spc.Detach(); }
    bool WaitForState(DWORD state) override { return m_spc.WaitForState(state); }
    bool WaitForStateBlocking(DWORD state) override { return m_spc.WaitForStateBlocking(state); }
    bool DownloadFile(const CString& path) override { return m_spc.DownloadFile(path.GetString()); }
    void SendFeatureCommand(BYTE sequence, BYTE parameter, BYTE command, BYTE interfaceNo) override
    {
        m_spc.SendFeatureCommand(sequence, parameter, command, interfaceNo);
    }
    CString TraceStrings() override { return m_spc.TraceStrings(); }
    DfuTargetIds DeviceIds() override;

    // Called whenever the SPC printer comes, goes or reports a new run-time or upgrade-idle
    // state (the waits of the workflows look again).
    void SetChangeListener(std::function<void()> listener) { m_onChange = std::move(listener); }
    // The host's timers: each firing must reach CSpcDevice::OnTimer. Without them the SPC
    // object's timers never fire.
    void SetTimers(std::function<void(UINT id, UINT periodMs)> set, std::function<void(UINT id)> kill)
    {
        m_setTimer = std::move(set);
        m_killTimer = std::move(kill);
    }

private:
    IPanel& m_panel;
    CDeviceTable& m_table;
    CSpcDevice& m_spc;
    CPrinterMode& m_mode;
    std::function<void()> m_onChange;
    std::function<void(UINT, UINT)> m_setTimer;
    std::function<void(UINT)> m_killTimer;
};
