/*
 * Connects the SPC access object and the workflows to the panel: trace and message calls go to the
 * panel, device rows to the device table, timers to the window, and printer-state questions to the
 * SPC device. Adding or removing rows calls the change listener, so waiting workflows look again.
 */
#include "panel/spc_panel_adapter.h"

#include <cstring>

#include "platform/ui/prompter.h"

void CSpcPanelAdapter::AddTraceLine(const char* text) { m_panel.AddTraceLine(CString(text)); }

void CSpcPanelAdapter::ShowMessage(const char* text, const char* caption) { m_panel.Prompt(text, caption, MB_OK); }

void CSpcPanelAdapter::AddSpcDeviceRow()
{
    // 18 bytes, the size of a standard USB device descriptor; the raw bytes are copied into the
    // structure to read its fields.
    BYTE raw[18];
    m_spc.GetDeviceDescriptor(raw);
    USB_DEVICE_DESCRIPTOR desc{};
    std::memcpy(&desc, raw, sizeof desc);
    // Only the SpcApp mode marks the row as the application.
    const bool application = m_mode.DetermineDeviceMode(nullptr) == DeviceMode::SpcApp;
    const CString name = m_spc.TraceStrings();
    m_table.AddSpcDeviceRow(desc, name, application);
    if (m_onChange) m_onChange();
}

void CSpcPanelAdapter::RemoveSpcRows()
{
    m_table.RemoveSpcRows();
    if (m_onChange) m_onChange();
}

DfuTargetIds CSpcPanelAdapter::DeviceIds()
{
    BYTE raw[18];
    m_spc.GetDeviceDescriptor(raw);
    USB_DEVICE_DESCRIPTOR desc{};
    std::memcpy(&desc, raw, sizeof desc);
    return {desc.idVendor, desc.idProduct, desc.bcdDevice};
}

// CWnd's timer calls reach the window thread by themselves, so workers may call these.
void CSpcPanelAdapter::SetSpcTimer(UINT id, UINT periodMs) { m_window.SetTimer(id, periodMs, nullptr); }

void CSpcPanelAdapter::KillSpcTimer(UINT id) { m_window.KillTimer(id); }

CString CSpcPanelAdapter::ConfigurationString() { return CString(m_spc.Cache().configurationString); }
