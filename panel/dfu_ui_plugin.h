#pragma once
// The one plug-in of the Tamsel library: it owns the downloader panel.
#include "panel/dfu_ui_wnd.h"
#include "panel/ui_plugin.h"

class CDfuUIPlugin : public CUIPlugin {
public:
    ~CDfuUIPlugin() override;
    int GetPluginType() override { return 2; }
    CString GetPluginName() override { return CString("DFU"); }
    CWnd* CreatePluginWnd() override;
    CComboBox* GetDeviceListingBox() override;
    void DestroyPluginWnd(CWnd* pWnd) override;
    void Notify(DWORD) override {}
    CWnd* GetPluginWnd() override { return m_pWnd; }
    int StartDeviceMonitoring() override;

    CDfuUIWnd* m_pWnd = nullptr;
};
