#pragma once
// The window's host of the upgrade engine: the Halvex driver it runs on, the view over the
// window's device list and combo box, and the one CUpgradeEngine. The engine reaches the window only through the interfaces it implements (IPanel,
// IDeviceTableHost, IDfuPanelHooks) and the view. Stop() ends the engine while the window and
// the devices are still there.
#include "dfuif/halvex.h"
#include "panel/device_list_view_ctl.h"
#include "platform/ui/wnd.h"
#include "workflows/upgrade_engine.h"

class CPanelEngines {
public:
    CPanelEngines(IPanel& panel, IDeviceTableHost& host, IDfuPanelHooks& hooks, CListCtrl& list, CComboBox& combo,
                  CDfuUploadEngine::DialogRunner runUploadDialog);
    ~CPanelEngines() { Stop(); }
    CPanelEngines(const CPanelEngines&) = delete;
    CPanelEngines& operator=(const CPanelEngines&) = delete;

    // Window thread, once the window exists.
    int Start(HWND window) { return m_Engine.Start(window); }
    void Stop() { m_Engine.Stop(); }

    CUpgradeEngine& Upgrades() { return m_Engine; }
    EngineState& State() { return m_Engine.State(); }
    CDeviceTable& Table() { return m_Engine.Table(); }
    CDeviceListViewCtl& View() { return m_DeviceView; }
    CDfuEngineContext& Engine() { return m_Engine.Engine(); }
    CDfuDownloadEngine& Download() { return m_Engine.Download(); }
    CDfuUploadEngine& Upload() { return m_Engine.Upload(); }
    CDfuManualCommands& Manual() { return m_Engine.Manual(); }
    CFirmwareSelection& Selection() { return m_Engine.Selection(); }
    CPlainDownload& Plain() { return m_Engine.Plain(); }
    CPrinterMode& Mode() { return m_Engine.Mode(); }
    CSpcDevice& Spc() { return m_Engine.Spc(); }
    CPrinterWaits& Waits() { return m_Engine.Waits(); }
    CBspMode& Bsp() { return m_Engine.Bsp(); }
    CImageVersions& Versions() { return m_Engine.Versions(); }
    CAdvancedDownloads& Advanced() { return m_Engine.Advanced(); }
    CEraseFlash& Erase() { return m_Engine.Erase(); }
    CUpdateLoop& Loop() { return m_Engine.Loop(); }
    CFullUpgrade& Upgrade() { return m_Engine.Upgrade(); }

private:
    static CString HostFolder();

    // Declaration order matters: the engine goes before the view and the driver.
    CHalvex m_Halvex;
    CHalvexDriver<CHalvex> m_HalvexDriver{m_Halvex};
    CDeviceListViewCtl m_DeviceView;
    CUpgradeEngine m_Engine;
};
