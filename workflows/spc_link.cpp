/*
 * Passes the SPC object's trace lines and message boxes to the panel and its printer rows to the
 * device table; each row change then calls the change listener, if one is set.
 */
#include "workflows/spc_link.h"

#include "platform/ui/prompter.h"

void CSpcLink::AddTraceLine(const char* text) { m_panel.AddTraceLine(CString(text)); }

void CSpcLink::ShowMessage(const char* text, const char* caption) { m_panel.Prompt(text, caption, MB_OK); }

void CSpcLink::AddSpcDeviceRow()
{
    const USB_DEVICE_DESCRIPTOR desc = m_spc.DeviceDescriptor();
    // The row counts as an application row only when the mode check reports SpcApp.
    const bool application = m_mode.DetermineDeviceMode(nullptr) == DeviceMode::SpcApp;
    const CString name = m_spc.TraceStrings();
    m_table.AddSpcDeviceRow(desc, name, application);
    if (m_onChange) m_onChange();
}

void CSpcLink::RemoveSpcRows()
{
    m_table.RemoveSpcRows();
    if (m_onChange) m_onChange();
}
