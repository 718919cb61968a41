#include "workflows/spc_link.h"

#include <cstring>

#include "platform/ui/prompter.h"

void CSpcLink::AddTraceLine(const char* text) { m_panel.AddTraceLine(CString(text)); }

void CSpcLink::ShowMessage(const char* text, const char* caption) { m_panel.Prompt(text, caption, MB_OK); }

void CSpcLink::AddSpcDeviceRow()
{
    BYTE raw[18];
    m_spc.GetDeviceDescriptor(raw);
    USB_DEVICE_DESCRIPTOR desc{};
    std::memcpy(&desc, raw, sizeof desc);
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

DfuTargetIds CSpcLink::DeviceIds()
{
    BYTE raw[18];
    m_spc.GetDeviceDescriptor(raw);
    USB_DEVICE_DESCRIPTOR desc{};
    std::memcpy(&desc, raw, sizeof desc);
    return {desc.idVendor, desc.idProduct, desc.bcdDevice};
}

void CSpcLink::SetSpcTimer(UINT id, UINT periodMs)
{
    if (m_setTimer) m_setTimer(id, periodMs);
}

void CSpcLink::KillSpcTimer(UINT id)
{
    if (m_killTimer) m_killTimer(id);
}

CString CSpcLink::ConfigurationString() { return CString(m_spc.Cache().configurationString); }
