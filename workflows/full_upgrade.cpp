// Full Upgrade and Download Application Only: the model dispatch, the three starters, the step
// that brings a printer to DFU BSP mode, and the Pelling-family and Dornell upgrades.
#include "workflows/full_upgrade.h"

#include <vector>

#include "dfu/device_side.h"
#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "workflows/firmware_selection.h"
#include "workflows/host_files.h"
#include "workflows/partition_map.h"
#include "workflows/run_worker.h"

namespace {

// Traced and recorded as the refusal when ChooseUpgrade finds the file's family unfit for the
// model; only Dornell uses the device wording.
constexpr const char* kPrinterMismatch = "File type/printer mismatch. Aborting download!";
constexpr const char* kDeviceMismatch = "File type/device mismatch. Aborting download!";
// Pauses in the Pelling upgrade: after the erase image downloads, after the flash erase, and after
// the main download, before success is reported.
constexpr DWORD kSettleAfterEraseImageMs = 20000;
constexpr DWORD kSettleAfterEraseMs = 16000;
constexpr DWORD kSettleAfterDownloadMs = 10000;

// In these three modes StartUpgrade reads the identifiers by opening the DFU device. In any other
// mode it reads them through the SPC interface when one was given.
bool IsDfuMode(DeviceMode m) { return m == DeviceMode::DfuBoot || m == DeviceMode::DfuBsp || m == DeviceMode::DfuApp; }



}  // namespace

// A pure table from model and file family to a starter. Tarrow takes only Tarrow files. Pelling,
// Ossary and TARROW Plus also take fake-SHA Pelling files. Venmoor, Quellin and Dornell take only
// plain Pelling files. For example, a PellingFakeSha file on a Venmoor gives starter None with the
// printer-mismatch text.
UpgradeRoute ChooseUpgrade(PrinterModel model, int fileFamily, bool dornellBox)
{
    const bool pelling = fileFamily == FirmwareFamily::Pelling;
    const bool pellingOrFake = pelling || fileFamily == FirmwareFamily::PellingFakeSha;
    const auto route = [](UpgradeStarter s, const char* detected, bool fits, const char* mismatch) {
        return fits ? UpgradeRoute{s, detected, nullptr} : UpgradeRoute{UpgradeStarter::None, detected, mismatch};
    };
    switch (model) {
    case PrinterModel::Tarrow:
        return route(UpgradeStarter::Tarrow, "Tarrow printer detected...", fileFamily == FirmwareFamily::Tarrow,
                     kPrinterMismatch);
    case PrinterModel::Pelling:
        // The Dornell box sends a Pelling the Dornell download whatever the file is.
        if (dornellBox) return UpgradeRoute{UpgradeStarter::Dornell, nullptr, nullptr};
        return route(UpgradeStarter::Pelling, "Pelling printer detected...", pellingOrFake, kPrinterMismatch);
    case PrinterModel::Ossary:
        return route(UpgradeStarter::Pelling, "Ossary printer detected...", pellingOrFake, kPrinterMismatch);
    case PrinterModel::Venmoor:
        return route(UpgradeStarter::Pelling, "Venmoor printer detected...", pelling, kPrinterMismatch);
    case PrinterModel::Quellin:
        return route(UpgradeStarter::Pelling, "Quellin printer detected...", pelling, kPrinterMismatch);
    case PrinterModel::TarrowPlus:
        return route(UpgradeStarter::Pelling, "TARROW Plus printer detected...", pellingOrFake, kPrinterMismatch);
    case PrinterModel::Dornell:
        return route(UpgradeStarter::Dornell, "Dornell device detected...", pelling, kDeviceMismatch);
    }
    // An unlisted model yields starter None with no texts, which StartUpgrade records as a refusal
    // with an empty reason.
    return {};
}

// Body is a member-function pointer fixed at compile time, so each starter gets its own
// instantiation. When StartRunWorker returns false, the given trace line and error box report that
// the worker did not start.
template <void (CFullUpgrade::*Body)()>
void CFullUpgrade::Start(std::unique_ptr<CRunOutcome>& run, const char* traceLine, const char* boxText)
{
    // The lamp is lit on every way an upgrade ends by itself; a cancelled one (shutdown) leaves it.
    if (StartRunWorker(m_threads, m_ctx.panel, run, [this] { (this->*Body)(); })) return;
    m_ctx.panel.AddTraceLine(traceLine);
    m_ctx.panel.Prompt(boxText, "Error", MB_OK);
}

// A refusal of the run; after the printer changed, the run failed.
bool CFullUpgrade::Refuse(const char* text, const char* caption)
{
    m_ctx.panel.Prompt(text, caption, MB_OK | MB_ICONSTOP);
    // The refusal is recorded as the caption and text joined, e.g. "Error: Please select a valid
    // Firmware file...".
    RunRefused(CString(caption) + ": " + text);
    return false;
}

// The name goes through FirmwarePath, so it resolves under <host>/firmware/ or under the installed
// data folder.
CString CFullUpgrade::FirmwareFile(const char* name) const { return FirmwarePath(m_hostFolder(), name); }

void CFullUpgrade::OnFullUpgrade()
{
    // Set before StartUpgrade so that the starters, which run afterwards on this thread, see which
    // button was pressed.
    m_bAppOnly = false;
    StartUpgrade();
}

void CFullUpgrade::OnDownloadApplicationOnly()
{
    m_bAppOnly = true;
    StartUpgrade();
}

void CFullUpgrade::StartUpgrade()
{
    IPanel& panel = m_ctx.panel;
    EngineState& st = m_ctx.state;
    // Held here until a worker takes it over: every way out of the buttons ends it once.
    std::unique_ptr<CRunOutcome> run =
        m_runs.Begin(m_bAppOnly ? "download-app-only" : "full-upgrade", st.m_strFilePath.str());
    // The label says "No Firmware File Selected" exactly while no file was chosen; the check is
    // on the chosen file's full path, which a long path's shortened label no longer shows.
    if (st.m_strFilePath.IsEmpty()) {
        Refuse("Please select a valid Firmware file before starting download.");
        return;
    }
    if (!FileExists(st.m_strFilePath)) {
        Refuse("Upgrade file cannot be opened, please verify it exists and retry.");
        return;
    }
    panel.ClearTrace();
    HeldDevice device;
    if (!m_mode.GetSelectedDevice(device)) {
        panel.AddTraceLine("No printer detected (not DFU or SPC)");
        RunRefused("No printer detected (not DFU or SPC)");
        return;
    }
    DfuTargetIds ids;
    // In a DFU mode the identifiers come from the device descriptor; if opening the device or
    // reading the descriptor fails, only the reason is traced.
    if (IsDfuMode(m_mode.DetermineDeviceMode(device.get()))) {
        CDfuDeviceHandle h(m_ctx.requests);
        if (m_ctx.requests.OpenSelectedDfuDevice(h.Ref()) != DFU_RESULT_OK) {
            panel.AddTraceLine("Device Not Present");
            return;
        }
        USB_DEVICE_DESCRIPTOR desc{};
        if (m_ctx.requests.DfuGetDeviceDescriptor(h.Get(), desc) != DFU_RESULT_OK) {
            panel.AddTraceLine("Error getting Device Descriptor!");
            return;
        }
        ids = DfuTargetIdsOf(desc);
    } else if (m_spc) {
        ids = m_spc->DeviceIds();
    }
    const PrinterModel model = DetectPrinterModel(ids.idProduct, ids.bcdDevice);
    st.m_nModelCode = static_cast<int>(model);
    // The Dornell-box option is read here on the window thread, before any worker starts.
    const UpgradeRoute route = ChooseUpgrade(model, st.m_nFileFamily, panel.Options().dornellFirmware);
    if (route.detected) panel.AddTraceLine(route.detected);
    if (route.mismatch) {
        panel.AddTraceLine(route.mismatch);
        RunRefused(route.mismatch);
        return;
    }
    switch (route.starter) {
    case UpgradeStarter::Tarrow: StartTarrowUpgrade(run); break;
    case UpgradeStarter::Pelling: StartPellingUpgrade(run); break;
    case UpgradeStarter::Dornell: StartDornellUpgrade(run); break;
    // Reached only for a model that ChooseUpgrade does not list, since every mismatch has already
    // returned above.
    case UpgradeStarter::None: RunRefused(""); break;
    }
}

void CFullUpgrade::StartTarrowUpgrade(std::unique_ptr<CRunOutcome>& run)
{
    Start<&CFullUpgrade::TarrowUpgradeThread>(run, "Could not start Automatic Tarrow Download Thread. Aborting download.",
                                              "Automatic Tarrow Download Thread Failed");
}

void CFullUpgrade::StartPellingUpgrade(std::unique_ptr<CRunOutcome>& run)
{
    if (m_bAppOnly) {
        Refuse("Pelling, Venmoor and Ossary Printers do not support Application only upgrades.\r\n"
               "Please run the Full Upgrade.");
        return;
    }
    // Cleared so the erase in this run counts as part of the upgrade. PellingUpgradeThread boxes
    // an erase failure only while this flag is clear.
    m_ctx.state.m_bEraseFromButton = 0;
    Start<&CFullUpgrade::PellingUpgradeThread>(run, "Could not start Automatic Pelling Download Thread. Aborting download.",
                                               "Automatic Pelling Download Thread Failed");
}

void CFullUpgrade::StartDornellUpgrade(std::unique_ptr<CRunOutcome>& run)
{
    if (m_bAppOnly) {
        Refuse("Dornell devices do not support Application only upgrades.\r\nPlease run the Full Upgrade.");
        return;
    }
    m_ctx.state.m_bEraseFromButton = 0;
    Start<&CFullUpgrade::DornellUpgradeThread>(run, "Could not start Automatic Dornell Download Thread. Aborting download.",
                                               "Automatic Dornell Download Thread Failed");
}

// From SPC application mode the printer is first brought to its BSP and the SPC table rows are
// removed. From any SPC mode the mode is then read again and a switch to DFU is sent. A non-SPC
// application-side device is brought to BSP. Anything else, an empty handle included, is left as
// it is and counts as reached.
bool CFullUpgrade::ReachDfuBspMode(HeldDevice& device, const char* noun)
{
    IPanel& panel = m_ctx.panel;
    const CString who(noun);
    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    if (IsSpcMode(mode)) {
        panel.AddTraceLine("Printer in SPC mode...");
        if (mode == DeviceMode::SpcApp) {
            panel.AddTraceLine("Transitioning " + who + " to SDFU mode...");
            if (!m_bsp.BringToBspMode(mode)) {
                panel.AddTraceLine("Error detaching " + who + ". download cannot continue...");
                return false;
            }
            m_ctx.table.RemoveSpcRows();
        }
        // The mode is read again because the detach above changed it, and SwitchSdfuDfu acts on
        // the current mode.
        mode = m_mode.DetermineDeviceMode(device.get());
        panel.AddTraceLine("Sending Switch mode command...");
        // Whatever the switch said, the download that follows finds out.
        m_bsp.SwitchSdfuDfu(mode);
    } else if (device && IsApplicationSideDevice(*device) && !m_bsp.BringToBspMode(mode)) {
        panel.AddTraceLine("Error detaching " + who + ", download cannot continue...");
        return false;
    }
    return true;
}

void CFullUpgrade::PellingUpgradeThread()
{
    IPanel& panel = m_ctx.panel;
    EngineState& st = m_ctx.state;
    HeldDevice device;
    // The result is not tested here; the device is fetched again before each ReachDfuBspMode call
    // below.
    m_mode.GetSelectedDevice(device);
    // The choice's bytes are the file: checked here, mapped, and sent, without opening it again.
    const std::shared_ptr<const FirmwareChoice> choice = CurrentChoice(st);
    CString path = choice->path;
    {
        // A choice without bytes is checked against this empty vector, so content.data() and
        // size() can be taken either way.
        static const std::vector<BYTE> kNothing;
        const std::vector<BYTE>& content = choice->bytes ? *choice->bytes : kNothing;
        panel.AddTraceLine("Validating DFU file...");
        DWORD vid = 0, pid = 0, bcd = 0;
        const auto trace = [&panel](const CString& line) { panel.AddTraceLine(line); };
        // tail points at the last DFU_SUFFIX_LENGTH bytes, or is null when the content is shorter;
        // CheckDfuSuffixTail receives it as it is.
        const BYTE* tail = content.size() >= DFU_SUFFIX_LENGTH ? content.data() + content.size() - DFU_SUFFIX_LENGTH : nullptr;
        // A file the choice could not read is opened here only to say so.
        const LONG suffix = choice->bytes
                                ? CheckDfuSuffixTail(tail, vid, pid, bcd, content.data(), content.size(), trace)
                                : CheckDfuSuffix(path, vid, pid, bcd, content.data(), content.size(), trace);
        // A missing suffix is left to the technician. Any other non-OK result ends the run as
        // refused.
        if (suffix == DFU_SUFFIX_NONE) {
            if (panel.Prompt("No DFU Suffix Detected. Continue?", "Error", MB_YESNO) != IDYES) {
                panel.AddTraceLine("Aborting Download!");
                return;
            }
        } else if (suffix != DFU_SUFFIX_OK) {
            panel.Prompt("DFU Suffix check failed. See Debug box", "Error", MB_OK);
            panel.AddTraceLine("Aborting Download!");
            RunRefused("Error: DFU Suffix check failed. See Debug box");
            return;
        }
    }

    panel.AddTraceLine("Checking firmware file version...");
    const CString host = m_hostFolder();
    FirmwareContext fc;
    fc.trace = [&panel](const CString& line) { panel.AddTraceLine(line); };
    fc.message = [&panel](const CString& text, const CString& caption) { panel.Prompt(text, caption, MB_OK); };
    platform::TemporaryFile pfiCopy;
    // Once pfiCopy reports Created(), the rest of the thread treats the partition-map copy as the
    // file. The main download then passes no preread bytes, and the engine is not asked about the
    // suffix.
    if (!AddPartitionMapIfV1(path, PartitionMapSourcePath(host), PartitionMapOutputPath(host, choice->title),
                             pfiCopy, fc, choice->bytes.get())) {
        panel.AddTraceLine("Aborting Download!");
        return;
    }
    const bool tempPfi = pfiCopy.Created();
    // While the partition-map copy is the file, the engine does not ask about its suffix: this
    // upgrade asked of the chosen file already. Cleared on every way out, so no later download
    // goes unasked.
    struct SuffixQuestionSilenced {
        EngineState& st;
        ~SuffixQuestionSilenced() { st.m_bNoSuffixQuestion = 0; }
    } silenced{st};
    // Set only after the guard exists, so every early return below still clears it.
    st.m_bNoSuffixQuestion = tempPfi ? 1 : 0;

    // Runs only when the option is ticked and a partition-map copy was made. It downloads
    // ERASEUSERSET.dfu, waits 20 s, erases the flash, and waits 16 s before the main download.
    if (panel.Options().eraseUserSettings && tempPfi) {
        const CString eraseImage = FirmwareFile(SUPPORT_ERASE_USER_SETTINGS);
        panel.AddTraceLine("Erase User Settings is checked...");
        panel.AddTraceLine("downloading a temporary Firmware (" + eraseImage + ") to perform the erase...");
        if (!FileExists(eraseImage)) {
            panel.AddTraceLine("Temporary Firmware file does not exist - Abort");
            RunRefused("Temporary Firmware file does not exist - Abort");
            return;
        }
        m_mode.GetSelectedDevice(device);
        if (!ReachDfuBspMode(device, "printer")) return;
        panel.AddTraceLine("Starting download: " + eraseImage);
        if (!m_download.StartDfuDownload(eraseImage)) {
            panel.AddTraceLine(CString("Error downloading ") + SUPPORT_ERASE_USER_SETTINGS + "! Upgrade cannot continue...");
            return;
        }
        panel.AddTraceLine("Download completed successfully...");
        Sleep(kSettleAfterEraseImageMs);
        st.m_bEraseUserSettings = 1;
        if (!m_erase.EraseFlash()) {
            // The box appears only while m_bEraseFromButton is clear, as the starter left it.
            if (!st.m_bEraseFromButton)
                Refuse("Sorry, this Firmware download cannot be completed.\r\n\r\nCause:\r\n    Error erasing serial "
                       "flash.\r\n\r\nSolution:\r\n    Please contact your local Vellacort\r\n    Representatives and "
                       "they will be happy to assist.");
            return;
        }
        Sleep(kSettleAfterEraseMs);
    }

    m_mode.GetSelectedDevice(device);
    if (!ReachDfuBspMode(device, "printer")) return;
    panel.AddTraceLine("Starting download: " + path);
    // A failed download has been reported by the engine. The partition-map copy is a file of
    // our own making; the chosen file goes as the bytes already read.
    if (!m_download.StartDfuDownload(path, tempPfi ? nullptr : choice->bytes)) return;
    panel.AddTraceLine("Download completed successfully...");
    Sleep(kSettleAfterDownloadMs);
    panel.AddTraceLine("\r\n***Printer Successfully updated.***\r\n");
    RunOk("***Printer Successfully updated.***");
}

void CFullUpgrade::DornellUpgradeThread()
{
    IPanel& panel = m_ctx.panel;
    HeldDevice device;
    // Read twice, the design's way; a selection the first read refused (and said why) ends here.
    if (!m_mode.GetSelectedDevice(device)) return;
    m_mode.GetSelectedDevice(device);
    if (!ReachDfuBspMode(device, "device")) return;
    // The choice is taken after the device has reached BSP mode; its bytes go to the engine as
    // read, or null when the file could not be read.
    const std::shared_ptr<const FirmwareChoice> choice = CurrentChoice(m_ctx.state);
    panel.AddTraceLine("Starting download: " + choice->path);
    if (!m_download.StartDfuDownload(choice->path, choice->bytes)) return;
    panel.AddTraceLine("Download completed successfully...");
    Sleep(kSettleAfterDownloadMs);
    panel.AddTraceLine("\r\n*** Device Successfully updated.***\r\n");
    RunOk("*** Device Successfully updated.***");
}
