#include "panel/panel_engines.h"

#include "workflows/host_files.h"

CPanelEngines::CPanelEngines(CWnd& window, IPanel& panel, IDeviceTableHost& host, IDfuPanelHooks& hooks,
                             CListCtrl& list, CComboBox& combo, CDfuUploadEngine::DialogRunner runUploadDialog)
    : m_DeviceView(list, combo),
      m_Engine(m_HalvexDriver, panel, m_DeviceView, host, hooks, &CPanelEngines::HostFolder, std::move(runUploadDialog))
{
    // CWnd's timer calls reach the window thread by themselves, so workers may call these.
    m_Engine.SpcLink().SetTimers([&window](UINT id, UINT periodMs) { window.SetTimer(id, periodMs, nullptr); },
                                 [&window](UINT id) { window.KillTimer(id); });
}

CString CPanelEngines::HostFolder()
{
    CString folder;
    GetHostDirectory(folder);
    return folder;
}
