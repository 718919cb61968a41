#pragma once
// The subsystems behind the panel, composed once: the DFU engine on Halvex with its device
// table, the firmware choice and the workflows, and the SPC access object. They reach the window
// only through the interfaces it implements (IPanel, IDeviceTableHost, IDfuPanelHooks) and the
// view over its device list. Stop() ends them in an explicit order while the window and the
// devices are still there.
#include "dfu/device_table.h"
#include "dfu/dfu_download.h"
#include "dfu/dfu_manual.h"
#include "dfu/dfu_upload.h"
#include "dfuif/halvex.h"
#include "panel/device_list_view_ctl.h"
#include "panel/spc_panel_adapter.h"
#include "spc/spc_device.h"
#include "workflows/advanced_downloads.h"
#include "workflows/device_mode.h"
#include "workflows/erase_flash.h"
#include "workflows/firmware_selection.h"
#include "workflows/full_upgrade.h"
#include "workflows/plain_download.h"
#include "workflows/update_loop.h"

class CPanelEngines {
public:
    CPanelEngines(CWnd& window, IPanel& panel, IDeviceTableHost& host, IDfuPanelHooks& hooks, CListCtrl& list,
                  CComboBox& combo, CDfuUploadEngine::DialogRunner runUploadDialog);
    ~CPanelEngines();
    CPanelEngines(const CPanelEngines&) = delete;
    CPanelEngines& operator=(const CPanelEngines&) = delete;

    // Window thread, once the window exists: device-change broadcasts to it, the SPC threads.
    int Start(HWND window);
    // The workflows first (they drive the SPC object and the DFU engine); then the SPC threads
    // (they write to the table, the trace and the timers); then every DFU worker and arrival
    // query is cancelled at its next request or wait and joined; the table's records go last.
    // Safe to call again.
    void Stop();

    CDeviceTable& Table() { return m_Table; }
    CDeviceListViewCtl& View() { return m_DeviceView; }
    CDfuEngineContext& Engine() { return m_Engine; }
    CDfuDownloadEngine& Download() { return m_Download; }
    CDfuUploadEngine& Upload() { return m_Upload; }
    CDfuManualCommands& Manual() { return m_Manual; }
    CFirmwareSelection& Selection() { return m_Selection; }
    CPlainDownload& Plain() { return m_Plain; }
    CPrinterMode& Mode() { return m_Mode; }
    CSpcDevice& Spc() { return m_Spc; }
    CPrinterWaits& Waits() { return m_Waits; }
    CBspMode& Bsp() { return m_Bsp; }
    CImageVersions& Versions() { return m_Versions; }
    CAdvancedDownloads& Advanced() { return m_Advanced; }
    CEraseFlash& Erase() { return m_Erase; }
    CUpdateLoop& Loop() { return m_Loop; }
    CFullUpgrade& Upgrade() { return m_Upgrade; }

private:
    static CString HostFolder();

    // Declaration order matters: members are destroyed in reverse, so the engine parts go before
    // the table, the table before the view and the driver.
    CHalvex m_Halvex;
    CHalvexDriver<CHalvex> m_HalvexDriver{m_Halvex};
    CDfuRequests m_Requests;
    CDeviceListViewCtl m_DeviceView;
    CDeviceTable m_Table;
    CDfuEngineContext m_Engine;
    CDfuDownloadEngine m_Download{m_Engine};
    CDfuUploadEngine m_Upload;
    CDfuManualCommands m_Manual{m_Engine};
    CFirmwareSelection m_Selection;
    CSpcDevice m_Spc;
    CPrinterMode m_Mode;
    CSpcPanelAdapter m_SpcPanel;
    CPlainDownload m_Plain{m_Engine, m_Download, m_Mode};
    CPrinterWaits m_Waits{m_Engine, m_Mode, m_Manual};
    CBspMode m_Bsp{m_Engine, m_Mode, m_Waits, m_Manual, m_Download, &m_SpcPanel, &CPanelEngines::HostFolder};
    CImageVersions m_Versions{m_Engine, m_Mode, &m_SpcPanel, &m_SpcPanel};
    CAdvancedDownloads m_Advanced{m_Engine, m_Mode, m_Waits, m_Bsp, m_Versions, m_Manual, m_Download, &m_SpcPanel,
                                  &CPanelEngines::HostFolder};
    CEraseFlash m_Erase{m_Engine, m_Mode, m_Bsp, m_Download};
    CUpdateLoop m_Loop{m_Engine, m_Mode, m_Bsp, m_Versions, m_Download, m_Advanced};
    CFullUpgrade m_Upgrade{m_Engine, m_Mode, m_Bsp, m_Versions, m_Download, m_Erase, m_Advanced, &m_SpcPanel,
                           &CPanelEngines::HostFolder};
    bool m_bStopped = false;
};
