#pragma once
// What the engine's parts share: the engine's state and lock, the panel, the device table, the request layer, the panel hooks,
// the shared images and the workers.
#include "dfu/dfu_panel_hooks.h"
#include "dfu/dfu_requests.h"
#include "dfu/shared_images.h"
#include "dfu/worker_threads.h"
#include "dfu/device_table.h"
#include "dfu/engine_state.h"
#include "dfu/panel_services.h"

struct CDfuEngineContext {
    EngineState& state;
    IPanel& panel;
    CDeviceTable& table;
    CDfuRequests& requests;
    IDfuPanelHooks& hooks;
    CSharedImages images;    // guarded by state.lock
    CWorkerThreads workers;  // declared last: joined first

    CDfuEngineContext(EngineState& s, IPanel& p, CDeviceTable& t, CDfuRequests& r, IDfuPanelHooks& h)
        : state(s), panel(p), table(t), requests(r), hooks(h)
    {
    }
    CDfuEngineContext(const CDfuEngineContext&) = delete;
    CDfuEngineContext& operator=(const CDfuEngineContext&) = delete;

    // Ends a device's running worker at once: it makes no further request and reports nothing;
    // its bookkeeping is undone here. The panel's CancelDeviceOperation.
    void CancelDeviceOperation(DEVICEINFO& device);
    // Under the engine's lock: whether the calling worker still owns the device (a cancel takes it away).
    static bool OwnsDevice(const DEVICEINFO& device);
};
