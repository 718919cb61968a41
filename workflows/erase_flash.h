#pragma once
// Flash Erase and Erase User Settings: one 32-byte command block downloaded as DFU block 0, the
// zero-length block after it, and the printer followed through manifestation. The Pelling
// upgrade calls EraseFlash itself; the two Advanced buttons run it on a worker of their own.
#include <array>
#include <functional>

#include "contracts/erase_command.h"
#include "dfu/dfu_download.h"
#include "workflows/bsp_mode.h"
#include "workflows/run_outcome.h"

using EraseCommandBlock = std::array<BYTE, ERASE_COMMAND_LENGTH>;

// The command block that erases the user settings (true) or the serial flash (false).
EraseCommandBlock BuildEraseCommandBlock(bool userSettings);

class CEraseFlash {
public:
    CEraseFlash(CDfuEngineContext& ctx, CPrinterMode& mode, CBspMode& bsp, CDfuDownloadEngine& download,
                CRunRegistry& runs)
        : m_ctx(ctx), m_mode(mode), m_bsp(bsp), m_download(download), m_runs(runs)
    {
    }
    ~CEraseFlash() { Stop(); }
    CEraseFlash(const CEraseFlash&) = delete;
    CEraseFlash& operator=(const CEraseFlash&) = delete;

    // Button handlers (window thread).
    void OnFlashErase();
    void OnEraseUserSettings();
    // The buttons' worker body: the selected printer, then the erase.
    void SerialFlashEraseThread();

    // The erase the panel's m_bEraseUserSettings names, on the caller's thread. True when done,
    // or skipped because the printer runs its boot loader; false after one trace line saying why.
    bool EraseFlash();

    // Cancels a running erase at its next request or sleep and joins it.
    void Stop() { m_threads.JoinAll(); }
    // Waits for every erase started so far to end by itself (tests).
    void WaitAll() { m_threads.WaitAll(); }

private:
    void Start(const char* run);
    // From step 5 on: the device open, the block, the zero-length block, manifestation.
    bool SendEraseCommand(const HeldDevice& device, BYTE attributes);
    bool Fail(const char* line);

    CDfuEngineContext& m_ctx;
    CPrinterMode& m_mode;
    CBspMode& m_bsp;
    CDfuDownloadEngine& m_download;
    CRunRegistry& m_runs;
    // The last erase found the printer on its boot loader and left it alone (a user-settings erase).
    std::atomic<bool> m_bSkipped{false};
    CWorkerThreads m_threads;  // declared last: joined first
};
