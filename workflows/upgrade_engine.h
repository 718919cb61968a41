#pragma once
// The upgrade engine: one object per host (the panel, kestrun-dfu, the test fixtures) that owns
// the DFU engine (request layer, device table, state and lock, shared images, workers), the
// firmware choice, the SPC access object with its link to the table, and the workflows. The host
// supplies only its driver and its faces: the panel interface, the device list view, the table
// host and the hooks, and the folder of the support images. Stop() ends everything in an
// explicit order while the host's faces, the driver and the devices are still there.
#include <functional>

#include "dfu/dfu_engine.h"
#include "spc/spc_device.h"
#include "workflows/advanced_downloads.h"
#include "workflows/device_mode.h"
#include "workflows/erase_flash.h"
#include "workflows/firmware_selection.h"
#include "workflows/full_upgrade.h"
#include "workflows/outcome_panel.h"
#include "workflows/outcome_spc_ops.h"
#include "workflows/plain_download.h"
#include "workflows/spc_link.h"
#include "workflows/update_loop.h"
#include "workflows/workflow_outcome.h"

// The SPC printer the workflows act on when it is not the engine's own (tests script one).
struct SpcPrinterFaces {
    ISpcPrinterState* state = nullptr;
    ISpcPrinterOps* ops = nullptr;
};

class CUpgradeEngine {
public:
    CUpgradeEngine(IDfuDriver& driver, IPanel& panel, IDeviceListView& view, IDeviceTableHost& host,
                   IDfuPanelHooks& hooks, std::function<CString()> hostFolder,
                   CDfuUploadEngine::DialogRunner runUploadDialog = {}, SpcPrinterFaces spcPrinter = {});
    ~CUpgradeEngine();
    CUpgradeEngine(const CUpgradeEngine&) = delete;
    CUpgradeEngine& operator=(const CUpgradeEngine&) = delete;

    // Once the host's window exists (null without one): device-change broadcasts to it, the
    // SPC threads.
    int Start(HWND window);
    // The workflows first (they drive the SPC object and the DFU engine); then the SPC threads
    // (they write to the table, the trace and the timers); then every DFU worker and arrival
    // query is cancelled at its next request or wait and joined; the table's records go last.
    // Safe to call again.
    void Stop();

    EngineState& State() { return m_Dfu.state; }
    CDfuEngine& Dfu() { return m_Dfu; }
    CDeviceTable& Table() { return m_Dfu.table; }
    CDfuEngineContext& Engine() { return m_Dfu.ctx; }
    CDfuDownloadEngine& Download() { return m_Dfu.download; }
    CDfuUploadEngine& Upload() { return m_Dfu.upload; }
    CDfuManualCommands& Manual() { return m_Dfu.manual; }
    CFirmwareSelection& Selection() { return m_Selection; }
    CPlainDownload& Plain() { return m_Plain; }
    CPrinterMode& Mode() { return m_Mode; }
    CSpcDevice& Spc() { return m_Spc; }
    CSpcLink& SpcLink() { return m_SpcLink; }
    CPrinterWaits& Waits() { return m_Waits; }
    CBspMode& Bsp() { return m_Bsp; }
    CImageVersions& Versions() { return m_Versions; }
    CAdvancedDownloads& Advanced() { return m_Advanced; }
    CEraseFlash& Erase() { return m_Erase; }
    CUpdateLoop& Loop() { return m_Loop; }
    CFullUpgrade& Upgrade() { return m_Upgrade; }

    // The printers the engine knows now: the SPC printer first (when present), then the table's rows.
    std::vector<PrinterSnapshot> Printers();
    // Called once per run of a workflow when it ends (on the worker's thread; for a run refused before
    // any worker started, on the calling thread). Set before the first run.
    void OnOutcome(std::function<void(const WorkflowOutcome&)> sink) { m_runs.OnOutcome(std::move(sink)); }
    // The outcome of the last run that ended (nullopt before any).
    std::optional<WorkflowOutcome> LastOutcome() const { return m_runs.LastOutcome(); }
    CRunRegistry& Runs() { return m_runs; }

private:
    // Declaration order matters: members are destroyed in reverse, so the workflows go before
    // the SPC object and the DFU engine, and the runs' account outlives them all.
    CRunRegistry m_runs{[this] { return Printers(); }};
    COutcomePanel m_panel;
    CDfuEngine m_Dfu;
    std::function<CString()> m_hostFolder;
    CFirmwareSelection m_Selection;
    CSpcDevice m_Spc;
    ISpcPrinterOps* m_spcTarget;
    COutcomeSpcOps m_spcOps{m_spcTarget};
    SpcPrinterFaces m_printer;
    CPrinterMode m_Mode;
    CSpcLink m_SpcLink;
    CPlainDownload m_Plain{m_Dfu.ctx, m_Dfu.download, m_Mode, m_runs};
    CPrinterWaits m_Waits{m_Dfu.ctx, m_Mode, m_Dfu.manual};
    CBspMode m_Bsp{m_Dfu.ctx, m_Mode, m_Waits, m_Dfu.manual, m_Dfu.download, m_printer.ops, m_hostFolder};
    CImageVersions m_Versions{m_Dfu.ctx, m_Mode, m_printer.state, m_printer.ops};
    CAdvancedDownloads m_Advanced{m_Dfu.ctx, m_Mode,          m_Waits,       m_Bsp,         m_Versions,
                                  m_Dfu.manual, m_Dfu.download, m_printer.ops, m_hostFolder};
    CEraseFlash m_Erase{m_Dfu.ctx, m_Mode, m_Bsp, m_Dfu.download};
    CUpdateLoop m_Loop{m_Dfu.ctx, m_Mode, m_Bsp, m_Versions, m_Dfu.download, m_Advanced};
    CFullUpgrade m_Upgrade{m_Dfu.ctx, m_Mode,     m_Bsp,         m_Versions,  m_Dfu.download,
                           m_Erase,   m_Advanced, m_printer.ops, m_hostFolder, m_runs};
    bool m_bStopped = false;
};
