#include "dfu/dfu_engine_context.h"

#include "platform/win/sync.h"

bool CDfuEngineContext::OwnsDevice(const DEVICEINFO& device)
{
    return device.m_hWorker != nullptr && device.m_dwWorkerId == GetCurrentThreadId();
}

void CDfuEngineContext::CancelDeviceOperation(DEVICEINFO& device)
{
    bool removePending = false;
    {
        platform::CsLock lock(state.lock);
        if (!device.m_hWorker) return;
        const HANDLE worker = device.m_hWorker;
        EngineState& st = state;
        if (device.m_bDownloading) {
            if (st.m_nDownloadsRunning > 0) --st.m_nDownloadsRunning;
            // The worker's use of the image goes when the worker has ended: it may be about to
            // copy its next block before it reaches a cancellation point.
            device.m_pImage = nullptr;
            device.m_nImageLength = 0;
            device.m_bDownloading = 0;
        } else if (device.m_bUploading) {
            if (st.m_nUploadsRunning > 0) --st.m_nUploadsRunning;
            device.m_bUploading = 0;
        }
        device.m_dwResult = 0;
        device.m_hWorker = nullptr;
        device.m_dwWorkerId = 0;
        removePending = device.m_bRemovePending != 0;
        // Last, so whoever waits for the worker finds the bookkeeping already undone.
        platform::CancelThread(worker, 1);
    }
    // The device left while the worker ran: nobody else will take its record out now.
    if (removePending) table.RemoveDeviceRecord(&device);
}
