#include "panel/panel_engines.h"

#include <cstring>

#include "workflows/host_files.h"

CPanelEngines::CPanelEngines(CWnd& window, IPanel& panel, IDeviceTableHost& host, IDfuPanelHooks& hooks,
                             CListCtrl& list, CComboBox& combo, CDfuUploadEngine::DialogRunner runUploadDialog)
    : m_Requests(panel, m_HalvexDriver),
      m_DeviceView(list, combo),
      m_Table(panel, m_DeviceView, host, m_Requests),
      m_Engine(panel, m_Table, m_Requests, hooks),
      m_Upload(m_Engine, std::move(runUploadDialog)),
      m_Selection(panel),
      m_Mode(m_Engine, &m_SpcPanel),
      m_SpcPanel(window, panel, m_Table, m_Spc, m_Mode)
{
    // The Device Descriptor dump falls back to the SPC printer's cached descriptor.
    m_Manual.spcDeviceDescriptor = [this](USB_DEVICE_DESCRIPTOR& d) {
        if (!m_Spc.IsPresent()) return false;
        BYTE raw[sizeof d];
        m_Spc.GetDeviceDescriptor(raw);
        std::memcpy(&d, raw, sizeof d);
        return true;
    };
    m_SpcPanel.SetChangeListener([this] { m_Waits.NotifyChange(); });
}

CString CPanelEngines::HostFolder()
{
    CString folder;
    GetHostDirectory(folder);
    return folder;
}

CPanelEngines::~CPanelEngines() { Stop(); }

int CPanelEngines::Start(HWND window)
{
    const int monitoring = m_Table.StartDeviceMonitoring(window);
    m_Spc.Start(&m_SpcPanel);
    return monitoring;
}

void CPanelEngines::Stop()
{
    if (m_bStopped) return;
    m_bStopped = true;
    // A workflow waiting on the SPC object ends before the object stops answering.
    m_Upgrade.Stop();
    m_Advanced.Stop();
    m_Erase.Stop();
    m_Loop.Stop();
    m_Spc.Shutdown();
    m_Table.Destroy([this](DEVICEINFO& d) { m_Engine.CancelDeviceOperation(d); }, [this] { m_Engine.workers.JoinAll(); });
}
