#pragma once
// What the SPC access object and the mode decision see of the panel: trace, message boxes, the
// SPC rows of the device table and the panel's window timers; and, the other way round, the
// attached SPC printer's state as the workflows ask for it.
#include "dfu/device_table.h"
#include "dfu/panel_services.h"
#include "platform/ui/wnd.h"
#include "spc/spc_device.h"
#include <functional>

#include "workflows/device_mode.h"
#include "workflows/spc_printer_ops.h"

class CSpcPanelAdapter : public ISpcPanel, public ISpcPrinterState, public ISpcPrinterOps {
public:
    CSpcPanelAdapter(CWnd& window, IPanel& panel, CDeviceTable& table, CSpcDevice& spc, CPrinterMode& mode)
        : m_window(window), m_panel(panel), m_table(table), m_spc(spc), m_mode(mode)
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

private:
    CWnd& m_window;
    IPanel& m_panel;
    CDeviceTable& m_table;
    CSpcDevice& m_spc;
    CPrinterMode& m_mode;
    std::function<void()> m_onChange;
};
