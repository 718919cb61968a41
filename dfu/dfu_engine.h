#pragma once
// The DFU engine, composed once per host: the request layer over a driver, the device table,
// the engine's state and lock, the shared images and workers, the download and upload engines
// and the manual commands. The host supplies the driver and its faces (panel, device list view,
// table host, hooks); the engine owns everything else. Stop() cancels and joins every worker and
// arrival query and empties the table while the driver and devices are still there.
#include "dfu/device_table.h"
#include "dfu/dfu_download.h"
#include "dfu/dfu_engine_context.h"
#include "dfu/dfu_manual.h"
#include "dfu/dfu_requests.h"
#include "dfu/dfu_upload.h"
#include "dfu/engine_state.h"

class CDfuEngine {
public:
    CDfuEngine(IDfuDriver& driver, IPanel& panel, IDeviceListView& view, IDeviceTableHost& host, IDfuPanelHooks& hooks,
               CDfuUploadEngine::DialogRunner runUploadDialog = {})
        : requests(panel, driver), table(state, panel, view, host, requests), ctx(state, panel, table, requests, hooks),
          upload(ctx, std::move(runUploadDialog))
    {
    }
    ~CDfuEngine() { Stop(); }
    CDfuEngine(const CDfuEngine&) = delete;
    CDfuEngine& operator=(const CDfuEngine&) = delete;

    // Safe to call again.
    void Stop()
    {
        if (m_bStopped) return;
        m_bStopped = true;
        table.Destroy([this](DEVICEINFO& d) { ctx.CancelDeviceOperation(d); }, [this] { ctx.workers.JoinAll(); });
    }

    // Declaration order matters: members are destroyed in reverse, so the engine parts go before
    // the table and the state.
    EngineState state;
    CDfuRequests requests;
    CDeviceTable table;
    CDfuEngineContext ctx;
    CDfuDownloadEngine download{ctx};
    CDfuUploadEngine upload;
    CDfuManualCommands manual{ctx};

private:
    bool m_bStopped = false;
};
