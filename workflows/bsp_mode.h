#pragma once
// The steps that move a printer where a download can reach it: into BSP mode, back to dfuIDLE,
// between its SPC and DFU faces while the BSP runs, and back to its boot loader (BSP flush).
// Each says its own failure once and returns false.
#include <functional>

#include "dfu/dfu_download.h"
#include "workflows/printer_waits.h"
#include "spc/spc_printer.h"

class CBspMode {
public:
    CBspMode(CDfuEngineContext& ctx, CPrinterMode& mode, CPrinterWaits& waits, CDfuManualCommands& manual,
             CDfuDownloadEngine& download, ISpcPrinterOps* spc, std::function<CString()> hostFolder)
        : m_ctx(ctx), m_mode(mode), m_waits(waits), m_manual(manual), m_download(download), m_spc(spc),
          m_hostFolder(std::move(hostFolder))
    {
    }

    bool BringToBspMode(DeviceMode mode);
    // The combo device, opened and brought to dfuIDLE with up to five GETSTATE / CLRSTATUS or
    // ABORT rounds.
    bool ReturnToDfuIdle();
    // SpcBsp: to the DFU face (BSP running); any other mode: to the SPC face.
    bool SwitchSdfuDfu(DeviceMode mode);
    // Erases the BSP (SpcBsp or DfuBsp) and waits for the boot loader.
    bool FlushBsp(DeviceMode mode);

    // <host>/NAME for a support file named the design's way ("\load_bsp.sha").
    CString SupportFile(const char* designName) const;

private:
    bool Fail(const char* text);
    // `told`: the failure has been said already (the printer could not be opened).
    bool ReturnToDfuIdle(bool& told);
    // ReturnToDfuIdle for BringToBspMode: each failure said once.
    bool BackToDfuIdle();

    CDfuEngineContext& m_ctx;
    CPrinterMode& m_mode;
    CPrinterWaits& m_waits;
    CDfuManualCommands& m_manual;
    CDfuDownloadEngine& m_download;
    ISpcPrinterOps* m_spc;
    std::function<CString()> m_hostFolder;
};
