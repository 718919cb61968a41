#include "workflows/upgrade_engine.h"

#include <algorithm>
#include <cstring>

#include "workflows/printer_snapshot.h"

CUpgradeEngine::CUpgradeEngine(IDfuDriver& driver, IPanel& panel, IDeviceListView& view, IDeviceTableHost& host,
                               IDfuPanelHooks& hooks, std::function<CString()> hostFolder,
                               CDfuUploadEngine::DialogRunner runUploadDialog, SpcPrinterFaces spcPrinter)
    : m_view(view),
      m_panel(panel, m_runs),
      m_Dfu(driver, m_panel, view, host, hooks, std::move(runUploadDialog)),
      m_hostFolder(std::move(hostFolder)),
      m_Selection(m_Dfu.state, m_panel),
      m_spcTarget(spcPrinter.ops ? spcPrinter.ops : &m_Spc),
      m_printer{spcPrinter.state ? spcPrinter.state : &m_Spc, &m_spcOps},
      m_Mode(m_Dfu.ctx, m_printer.state),
      m_SpcLink(m_panel, m_Dfu.table, m_Spc, m_Mode)
{
    // A run's digest of the chosen firmware is of the bytes the choice read.
    m_runs.bytesOf = [this](const std::string& path) -> std::shared_ptr<const std::vector<BYTE>> {
        const auto choice = CurrentChoice(m_Dfu.state);
        if (!choice || AbsoluteFilePath(choice->path.str()) != path) return nullptr;
        return choice->bytes;
    };
    // The runs hear of the downloads they start.
    m_Dfu.download.onWorker = [this](DWORD starter, bool begins) { m_runs.WorkerOf(starter, begins); };
    m_Dfu.download.onRunDeviceEnd = [this](DownloadOutcome& outcome) { m_runs.DownloadEnded(outcome); };
    m_Dfu.download.onRefused = [this](const CString& why) { m_runs.Refused(why); };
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

std::vector<PrinterSnapshot> CUpgradeEngine::Printers()
{
    std::vector<PrinterSnapshot> known;
    if (auto spc = SpcSnapshot(m_Spc)) known.push_back(*spc);
    // A record still being queried is no printer to report yet (its fields are being written).
    for (const auto& record : m_Dfu.table.AnsweredRecords()) known.push_back(DfuSnapshot(*record));
    return known;
}

std::vector<PrinterSnapshot> CUpgradeEngine::ChosenPrinters()
{
    std::vector<PrinterSnapshot> known = Printers();
    if (m_Spc.IsPresent()) return known;
    std::vector<std::string> selected;
    m_view.RunOnViewThread([&] {
        for (int row : m_view.SelectedRows())
            if (const DEVICEINFO* d = m_view.RowRecord(row)) selected.push_back(d->m_strPath.str());
    });
    std::stable_partition(known.begin(), known.end(), [&](const PrinterSnapshot& p) {
        return std::find(selected.begin(), selected.end(), p.path) != selected.end();
    });
    return known;
}
