#pragma once
// Full Upgrade and Download Application Only: the printer's model decides which automatic upgrade
// runs (Tarrow, Pelling family, Dornell), and that upgrade takes the printer from whatever face
// and image it runs to the chosen firmware. Each upgrade runs on a worker of its own with the busy
// lamp lit.
#include <atomic>
#include <functional>

#include "workflows/advanced_downloads.h"
#include "workflows/bsp_mode.h"
#include "workflows/erase_flash.h"
#include "workflows/firmware_file.h"
#include "workflows/image_versions.h"
#include "workflows/run_outcome.h"

// Which upgrade a model gets for a file, or the line that refuses the file.
enum class UpgradeStarter { None, Tarrow, Pelling, Dornell };
struct UpgradeRoute {
    UpgradeStarter starter = UpgradeStarter::None;
    const char* detected = nullptr;  // traced before the family test; null: nothing traced
    const char* mismatch = nullptr;  // set when the file's family does not fit the model
};
// The dispatch of the two buttons; dornellBox is "Download Dornell FW" ticked.
UpgradeRoute ChooseUpgrade(PrinterModel model, int fileFamily, bool dornellBox);

class CFullUpgrade {
public:
    CFullUpgrade(CDfuEngineContext& ctx, CPrinterMode& mode, CBspMode& bsp,
                 CImageVersions& versions, CDfuDownloadEngine& download, CEraseFlash& erase, CAdvancedDownloads& advanced,
                 ISpcPrinterOps* spc, std::function<CString()> hostFolder, CRunRegistry& runs)
        : m_ctx(ctx), m_mode(mode), m_bsp(bsp), m_versions(versions), m_download(download),
          m_erase(erase), m_advanced(advanced), m_spc(spc), m_hostFolder(std::move(hostFolder)), m_runs(runs)
    {
    }
    ~CFullUpgrade() { Stop(); }
    CFullUpgrade(const CFullUpgrade&) = delete;
    CFullUpgrade& operator=(const CFullUpgrade&) = delete;

    // Button handlers (window thread).
    void OnFullUpgrade();
    void OnDownloadApplicationOnly();
    void StartUpgrade();

    // The starters: each refuses an application-only run it cannot do, else starts its worker,
    // which takes the run over.
    void StartTarrowUpgrade(std::unique_ptr<CRunOutcome>& run);
    void StartPellingUpgrade(std::unique_ptr<CRunOutcome>& run);
    void StartDornellUpgrade(std::unique_ptr<CRunOutcome>& run);

    // The workers' bodies.
    void TarrowUpgradeThread();
    void PellingUpgradeThread();
    void DornellUpgradeThread();
    bool TarrowBootUpgrade();
    bool TarrowBspUpgrade();

    bool AppOnly() const { return m_bAppOnly; }
    bool BootCancelled() const { return m_bBootCancelled; }

    // Cancels a running upgrade at its next request or sleep and joins it.
    void Stop() { m_threads.JoinAll(); }
    // Waits for every upgrade started so far to end by itself (tests).
    void WaitAll() { m_threads.WaitAll(); }

private:
    template <void (CFullUpgrade::*Body)()>
    void Start(std::unique_ptr<CRunOutcome>& run, const char* traceLine, const char* boxText);

    // The Pelling and Dornell threads' (and the erase's) way to DFU BSP mode from any face;
    // `noun` is "printer" or "device". False after saying why: the thread ends.
    bool ReachDfuBspMode(HeldDevice& device, const char* noun);
    // Up to 30 looks for the printer, a second apart.
    bool WaitForPrinter(HeldDevice& device);
    // A Tarrow on its SPC face run-time: to its BSP (and its rows gone); in boot: refused.
    bool LeaveSpcRuntime(DeviceMode mode);
    // SwitchSdfuDfu, the SPC rows removed, the printer looked for again.
    bool SwitchToDfu(HeldDevice& device, DeviceMode mode);
    void RefuseIncompatibleBsp();
    bool Refuse(const char* text, const char* caption = "Error");
    CString FirmwareFile(const char* name) const;

    CDfuEngineContext& m_ctx;
    CPrinterMode& m_mode;
    CBspMode& m_bsp;
    CImageVersions& m_versions;
    CDfuDownloadEngine& m_download;
    CEraseFlash& m_erase;
    CAdvancedDownloads& m_advanced;  // its file preparation wraps the boot image
    ISpcPrinterOps* m_spc;
    std::function<CString()> m_hostFolder;
    CRunRegistry& m_runs;
    std::atomic<bool> m_bAppOnly{false};
    std::atomic<bool> m_bBootCancelled{false};
    CWorkerThreads m_threads;  // declared last: joined first
};
