#pragma once
// The engine's link from the SPC access object to the rest: the object's trace and message boxes
// go to the panel, its printer gets a record-less row in the device table, and the waits of the
// workflows hear of the printer's comings, goings and states. The workflows reach the SPC object
// itself through ISpcPrinterState and ISpcPrinterOps (spc/spc_printer.h).
#include <functional>

#include "dfu/device_table.h"
#include "dfu/panel_services.h"
#include "spc/spc_device.h"

#include "workflows/device_mode.h"

class CSpcLink : public ISpcPanel {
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

    // Called whenever the SPC printer comes, goes or reports a new run-time or upgrade-idle
    // state (the waits of the workflows look again).
    void SetChangeListener(std::function<void()> listener) { m_onChange = std::move(listener); }

private:
    IPanel& m_panel;
    CDeviceTable& m_table;
    CSpcDevice& m_spc;
    CPrinterMode& m_mode;
    std::function<void()> m_onChange;
};
