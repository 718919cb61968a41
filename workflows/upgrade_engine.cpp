#include "workflows/upgrade_engine.h"

CUpgradeEngine::CUpgradeEngine(IDfuDriver& driver, IPanel& panel, IDeviceListView& view, IDeviceTableHost& host,
                               IDfuPanelHooks& hooks, std::function<CString()> hostFolder,
                               CDfuUploadEngine::DialogRunner runUploadDialog, SpcPrinterFaces spcPrinter)
    : m_Dfu(driver, panel, view, host, hooks, std::move(runUploadDialog)),
      m_hostFolder(std::move(hostFolder)),
      m_Selection(m_Dfu.state, panel),
      m_printer{spcPrinter.state ? spcPrinter.state : &m_Spc, spcPrinter.ops ? spcPrinter.ops : &m_Spc},
      m_Mode(m_Dfu.ctx, m_printer.state),
      m_SpcLink(panel, m_Dfu.table, m_Spc, m_Mode)
{
    // The Device Descriptor dump falls back to the SPC printer's cached descriptor.
    m_Dfu.manual.spcDeviceDescriptor = [this](USB_DEVICE_DESCRIPTOR& d) {
        if (!m_Spc.IsPresent()) return false;
        d = m_Spc.DeviceDescriptor();
        return true;
    };
    m_SpcLink.SetChangeListener([this] { m_Waits.NotifyChange(); });
}

CUpgradeEngine::~CUpgradeEngine() { Stop(); }

int CUpgradeEngine::Start(HWND window)
{
    const int monitoring = window ? m_Dfu.table.StartDeviceMonitoring(window) : 0;
    m_Spc.Start(&m_SpcLink);
    return monitoring;
}

void CUpgradeEngine::Stop()
{
    if (m_bStopped) return;
    m_bStopped = true;
    // A workflow waiting on the SPC object ends before the object stops answering.
    m_Upgrade.Stop();
    m_Advanced.Stop();
    m_Erase.Stop();
    m_Loop.Stop();
    m_Spc.Shutdown();
    m_Dfu.Stop();
}
