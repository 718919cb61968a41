#pragma once
// The DOWNLOAD button of the DFU group: the chosen file, unchanged, to the one selected device
// in DFU mode, on a thread of its own.
#include "dfu/dfu_download.h"
#include "workflows/device_mode.h"
#include "workflows/run_outcome.h"

class CPlainDownload {
public:
    CPlainDownload(CDfuEngineContext& ctx, CDfuDownloadEngine& download, CPrinterMode& mode, CRunRegistry& runs)
        : m_ctx(ctx), m_download(download), m_mode(mode), m_runs(runs)
    {
    }
    // The button handler (window thread): starts PlainDownloadThread.
    void OnDownload();
    // The thread's body.
    void PlainDownloadThread();

private:
    CDfuEngineContext& m_ctx;
    CDfuDownloadEngine& m_download;
    CPrinterMode& m_mode;
    CRunRegistry& m_runs;
};
