/*
 * Builds the engine host: the view wraps the window's list and combo box, and the upgrade engine
 * gets the driver, the panel interfaces, that view, a host-folder lookup and the upload-dialog
 * runner.
 */
#include "panel/panel_engines.h"

#include "workflows/host_files.h"

CPanelEngines::CPanelEngines(IPanel& panel, IDeviceTableHost& host, IDfuPanelHooks& hooks, CListCtrl& list,
                             CComboBox& combo, CDfuUploadEngine::DialogRunner runUploadDialog)
    : m_DeviceView(list, combo),
      m_Engine(m_HalvexDriver, panel, m_DeviceView, host, hooks, &CPanelEngines::HostFolder, std::move(runUploadDialog))
{
}

CString CPanelEngines::HostFolder()
{
    CString folder;
    GetHostDirectory(folder);
    return folder;
}
