#pragma once
// The Advanced layout's workflow buttons: Download Boot, Download BSP, Download App, Load BSP
// SHA, Flush Application, Flush BSP (each on a worker of its own) and Trigger Boot Update (on
// the window thread). A workflow's worker lights the busy lamp while it runs.
#include <functional>

#include "dfu/dfu_download.h"
#include "platform/win/temporary_file.h"
#include "workflows/bsp_mode.h"
#include "workflows/image_versions.h"
#include "workflows/run_outcome.h"

// The file a workflow downloads.
struct DownloadFile {
    CString path;
    CString name;
    CString ext;
    CString title;
};

class CAdvancedDownloads {
public:
    CAdvancedDownloads(CDfuEngineContext& ctx, CPrinterMode& mode, CPrinterWaits& waits, CBspMode& bsp,
                       CImageVersions& versions, CDfuManualCommands& manual, CDfuDownloadEngine& download,
                       ISpcPrinterOps* spc, std::function<CString()> hostFolder, CRunRegistry& runs)
        : m_ctx(ctx), m_mode(mode), m_waits(waits), m_bsp(bsp), m_versions(versions), m_manual(manual),
          m_download(download), m_spc(spc), m_hostFolder(std::move(hostFolder)), m_runs(runs)
    {
    }
    ~CAdvancedDownloads() { Stop(); }
    CAdvancedDownloads(const CAdvancedDownloads&) = delete;
    CAdvancedDownloads& operator=(const CAdvancedDownloads&) = delete;

    // Button handlers (window thread).
    void OnDownloadBoot();
    void OnDownloadBsp();
    void OnDownloadApp();
    void OnLoadBspSha();
    void OnFlushApplication();
    void OnFlushBsp();
    void OnTriggerBootUpdate();

    // The workers' bodies.
    void DownloadBootThread();
    void DownloadBspThread();
    void DownloadAppThread();
    void LoadBspShaThread();
    void FlushApplicationThread();
    void FlushBspThread();

    // Advanced layout: an open-file dialog; Normal: the chosen firmware file. False (after
    // saying why, unless the dialog was cancelled) when there is no file to use.
    bool GetDownloadFile(DownloadFile& file);

    // Cancels the running workflows at their next wait or request and joins them.
    void Stop() { m_threads.JoinAll(); }
    // Waits for every workflow started so far to end by itself (tests).
    void WaitAll() { m_threads.WaitAll(); }

private:
    friend class CUpdateLoop;  // repeats Download App: the same file preparation and refusals
    friend class CFullUpgrade;  // the Tarrow upgrade wraps the boot image the same way
    // The run named as the run record names it; takesFirmware: its file is the chosen firmware
    // unless its file dialog chooses another.
    template <void (CAdvancedDownloads::*Body)()>
    void Start(const char* run, bool takesFirmware, const char* failure);

    bool Refuse(const char* text, const char* caption = "Error");
    bool Ask(const char* text);
    // The chosen file made into <scratch>/<title>-tmp.dfu for the device (or the SPC printer),
    // owned by `tmp` from the moment it exists; false after the conversion said why.
    bool PrepareTempFile(const DownloadFile& file, const HeldDevice& device, platform::TemporaryFile& tmp);
    // The Normal-mode refusal of an old BSP.
    void RefuseOldBsp();
    // The selected printer's mode when it runs its application; otherwise the refusal box of
    // Flush Application and Trigger Boot Update, and false.
    bool ApplicationMode(DeviceMode& mode);
    bool IsAdvanced() { return m_ctx.state.m_bAdvanced != 0; }

    CDfuEngineContext& m_ctx;
    CPrinterMode& m_mode;
    CPrinterWaits& m_waits;
    CBspMode& m_bsp;
    CImageVersions& m_versions;
    CDfuManualCommands& m_manual;
    CDfuDownloadEngine& m_download;
    ISpcPrinterOps* m_spc;
    std::function<CString()> m_hostFolder;
    CRunRegistry& m_runs;
    CWorkerThreads m_threads;  // declared last: joined first
};
