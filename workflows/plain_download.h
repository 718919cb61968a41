#pragma once
// The DOWNLOAD button of the DFU group: the chosen file, unchanged, to the one selected device
// in DFU mode, on a thread of its own.
#include "dfu/dfu_download.h"
#include "workflows/device_mode.h"

class CPlainDownload {
public:
    CPlainDownload(CDfuEngineContext& ctx, CDfuDownloadEngine& download, CPrinterMode& mode)
        : m_ctx(ctx), m_download(download), m_mode(mode)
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
};
