#pragma once
// The download engine: StartDfuDownload sends one file to every selected device in DFU mode,
// one worker per device, all reading one shared copy of the image.
#include <memory>

#include "dfu/dfu_engine_context.h"

class CDfuDownloadEngine {
public:
    explicit CDfuDownloadEngine(CDfuEngineContext& ctx) : m_ctx(ctx) {}

    // Blocks until the last selected device's worker has ended: never call on the window thread.
    bool StartDfuDownload(const CString& path);

    // The worker of one device (exit code 0 success, 1 failure).
    static DWORD DfuDownloadWorker(LPVOID parameter);

private:
    struct WorkerParam {
        CDfuDownloadEngine* engine;
        std::shared_ptr<DEVICEINFO> device;
    };

    DWORD RunWorker(DEVICEINFO& device);
    bool WaitDownloadBlockStatus(HANDLE handle, DEVICEINFO& device, DWORD& result, CString& message, DWORD block);
    DWORD FailDfuDownload(DEVICEINFO& device, DWORD result, class CDfuDeviceHandle& handle, const CString& message);
    void FinishWorker(DEVICEINFO& device, DWORD result);
    bool LoadImage(const CString& path, std::unique_ptr<std::vector<BYTE>>& image);

    CDfuEngineContext& m_ctx;
};
