// Full Upgrade under faults: the wired panel over the simulated bus, a printer that vanishes, has a
// request stall or is found in the wrong state at one step of the upgrade. Every cell must end in
// its own failure message with the lamp off, no upgrade worker left, no temporary copy left; and a
// healthy printer plugged in afterwards must then be upgraded.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/ui/backend_hooks.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "platform/win/process.h"
#include "sim/system/printer_registry.h"
#include "sim/system/simulated_system.h"
#include "tests/panel/panel_fixture.h"
#include "tools/fwgen/test_images.h"
#include "workflows/host_files.h"

namespace {

namespace fs = std::filesystem;

enum class Upgrade {
    PellingV2,       // Pelling in SPC run time, a V2 file
    PellingV1Erase,  // the same with a V1 file and Erase User Settings ticked
    Tarrow,          // Tarrow in SPC run time, an old BSP, the boot alert answered Yes
};

// A fault armed on the n-th face the printer switches to (counted from 1, per kind): its new
// configuration is changed, or (false) the face never comes on the bus.
using DfuFault = std::function<bool(sim::SimDfuConfig&)>;
using SpcFault = std::function<bool(sim::SimSpcConfig&)>;

struct Cell {
    const char* name;
    Upgrade upgrade;
    std::string spcKeys;  // faults of the printer as it is plugged in (sim keys of its SPC face)
    int dfuFace = 0;      // which switch to a DFU face gets dfuFault (0: none)
    DfuFault dfuFault;
    int spcFace = 0;      // which switch back to an SPC face gets spcFault (0: none)
    SpcFault spcFault;
    std::vector<const char*> lines;  // trace lines the run must show, in this order
    std::vector<const char*> boxes;  // message boxes the run must show, in this order
    std::vector<const char*> claims = {};  // lines that would claim what did not happen
};

void PrintTo(const Cell& c, std::ostream* os) { *os << c.name; }

template <class Config>
std::function<bool(Config&)> Drop()
{
    return [](Config&) { return false; };
}

// The wired panel over the simulated bus with the generated support files; each test plugs its
// printers through the simulated machine.
class UpgradeOnTheBus : public PanelTest {
protected:
    static void SetUpTestSuite()
    {
        sim::InstallSimulatedSystem();
        std::string error;
        ASSERT_TRUE(fwgen::WriteSupportFiles(platform::ExecutableFolder(), error)) << error;
    }
    static void TearDownTestSuite()
    {
        sim::RemoveSimulatedSystem();
        platform::SetTimeScale(1);
    }
    // The waits count 3001 ticks (150 s): 25 times faster leaves 6 s of real time for the SPC
    // printer to restart and be read again on a loaded machine, under the sanitizers too. The
    // Tarrow's boot update has fixed pauses (5 s before its version is read, 9 s after the
    // trigger) that must still outlast a face switch in real time: 10 times faster.
    void SetUpAtScale(bool tarrow)
    {
        platform::SetTimeScale(tarrow ? 10 : 25);
        PanelTest::SetUp();
        m_dir = fs::temp_directory_path() / ("kestrun_matrix_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        sim::SetFaceSwitchHooks({});
        std::string error;
        platform::ui::RegisteredSimulator().unplug("all", error);
        Settle();
        PanelTest::TearDown();
        sim::ForgetRegisteredPrinters();
        platform::usb::WaitForUsbBus();
        fs::remove_all(m_dir);
    }

    // The bus delivers arrivals and removals to the window: pump until it has.
    static void Settle() { EXPECT_TRUE(platform::ui::PumpUntil(sim::RegisteredPrintersSettled, 60000)); }
    std::string Trace() { return panel->TraceView().GetText().GetString(); }
    bool WaitTrace(const std::string& what)
    {
        return platform::ui::PumpUntil([&] { return Trace().find(what) != std::string::npos; }, 60000);
    }
    static std::string Host() { return platform::ExecutableFolder(); }

    // A generated sample file, copied under a title of this run's own: the temporary copies are
    // named after it.
    std::string CopySample(const char* sample, const std::string& title)
    {
        const fs::path from = fs::path(Host()) / "firmware" / sample;
        const fs::path to = m_dir / (title + fs::path(sample).extension().string());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    std::string SampleFile(Upgrade u, const std::string& title)
    {
        return CopySample(u == Upgrade::Tarrow           ? "SampleTarrowApp.sha"
                          : u == Upgrade::PellingV1Erase ? "SamplePellingAppV1.dfu"
                                                         : "SamplePellingApp.dfu",
                          title);
    }
    static std::string Spec(Upgrade u, const std::string& keys)
    {
        std::string spec = u == Upgrade::Tarrow ? "spc:model=tarrow,key=1" : "spc:model=pelling";
        return keys.empty() ? spec : spec + "," + keys;
    }
    bool RunUpgrade(Upgrade u, const std::string& keys, const std::string& title)
    {
        return PlugAndUpgrade(Spec(u, keys), "Device in Normal Run time mode", SampleFile(u, title));
    }
    // Plugs the printer, waits for the panel to show it (the SPC side's trace line `ready`, or with
    // none a DFU device listed and selected), chooses the file and presses Full Upgrade; returns
    // once every upgrade worker has ended by itself (false: one still runs after the time limit).
    bool PlugAndUpgrade(const std::string& spec, const char* ready, const std::string& file)
    {
        Click(IDC_CLEAR_WINDOW);
        std::string error;
        EXPECT_TRUE(platform::ui::RegisteredSimulator().attach(spec.c_str(), error)) << error;
        Settle();
        if (ready) {
            EXPECT_TRUE(WaitTrace(ready)) << Trace();
        } else {
            CDeviceTable& table = panel->Engines().Table();
            EXPECT_TRUE(platform::ui::PumpUntil([&] { return table.ComboRecord(table.ComboSelection()) != nullptr; }, 60000))
                << Trace();
        }
        prompter->QueueFile(file);
        Click(IDC_SELECT_FIRMWARE);
        EXPECT_TRUE(WaitTrace("Selected file: ")) << Trace();
        prompter->SetForcedAnswer(IDYES);  // the boot alert; plain boxes keep their OK
        Click(IDC_FULL_UPGRADE);
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
            panel->Engines().Upgrade().WaitAll();
            ended = true;
        });
        const bool done = platform::ui::PumpUntil([&] { return ended.load(); }, 120000);
        if (!done) panel->Engines().Upgrade().Stop();  // cancels, so the waiter ends
        waiter.join();
        platform::ui::PumpPending();
        return done;
    }
    static std::vector<std::string> TempCopies(const std::string& title)
    {
        std::vector<std::string> left;
        const CString scratch = ScratchFolder(CString(Host()));
        for (const char* ending : {TEMP_ENDING_DOWNLOAD, TEMP_ENDING_PARTITION_MAP, TEMP_ENDING_SIDE_COPY}) {
            for (const std::string& t : {title, std::string(SUPPORT_TARROW_BOOT_TITLE)}) {
                const std::string p = std::string(scratch.str()) + "/" + t + ending;
                if (fs::exists(p)) left.push_back(p);
            }
        }
        return left;
    }
    // The last printer plugged in, asked as a script asks it; a printer on its way between faces
    // gets up to 30 s.
    static std::string PrinterDiffers(const std::string& keys)
    {
        const std::string n = std::to_string(sim::RegisteredPrinters().size());
        std::string error;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            error.clear();
            if (sim::ExpectRegisteredPrinter(n + " " + keys, error) == sim::PrinterExpectation::Met) return "";
            if (std::chrono::steady_clock::now() > end) return error;
            platform::ui::PumpPending();
            Sleep(20);
        }
    }

    fs::path m_dir;
};

class FullUpgradeMatrix : public UpgradeOnTheBus, public ::testing::WithParamInterface<Cell> {
protected:
    void SetUp() override { SetUpAtScale(GetParam().upgrade == Upgrade::Tarrow); }
};

constexpr const char* kUpdated = "***Printer Successfully updated.***";

TEST_P(FullUpgradeMatrix, EndsInItsOwnMessageAndAHealthyPrinterIsUpgradedAfterwards)
{
    const Cell& c = GetParam();
    int dfuFaces = 0, spcFaces = 0;
    sim::SetFaceSwitchHooks({[&](sim::SimDfuConfig& cfg) { return ++dfuFaces == c.dfuFace ? c.dfuFault(cfg) : true; },
                             [&](sim::SimSpcConfig& cfg) { return ++spcFaces == c.spcFace ? c.spcFault(cfg) : true; }});
    const std::string title = std::string("Matrix") + c.name;
    ASSERT_TRUE(RunUpgrade(c.upgrade, c.spcKeys, title)) << "the upgrade still runs\n" << Trace();
    sim::SetFaceSwitchHooks({});

    const std::string lines = Trace();
    std::string trace = lines;
    for (const auto& r : prompter->Requests()) trace += "[box] " + r.caption + ": " + r.text + "\n";
    EXPECT_EQ(trace.find(kUpdated), std::string::npos) << trace;
    for (const char* claim : c.claims) EXPECT_EQ(lines.find(claim), std::string::npos) << "\"" << claim << "\" in\n" << trace;
    std::size_t at = 0;
    for (const char* line : c.lines) {
        const auto found = lines.find(line, at);
        EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" after offset " << at << " in\n" << trace;
        if (found != std::string::npos) at = found + 1;
    }
    const auto shown = prompter->Requests();
    std::size_t next = 0;
    for (const char* box : c.boxes) {
        while (next < shown.size() && shown[next].text.find(box) == std::string::npos) ++next;
        EXPECT_LT(next, shown.size()) << "no box \"" << box << "\" in its place\n" << trace;
        ++next;
    }
    EXPECT_EQ(panel->LampColour(), COLORREF{0x404040}) << "the busy lamp is still lit";
    EXPECT_TRUE(TempCopies(title).empty()) << TempCopies(title).front();

    // The same upgrade on a healthy printer.
    std::string error;
    ASSERT_TRUE(platform::ui::RegisteredSimulator().unplug("all", error)) << error;
    Settle();
    // A technician swaps printers in seconds: the SPC side has seen the old one go before the new
    // one comes (swapped within one of its reads, the new one would go unnoticed).
    EXPECT_TRUE(platform::ui::PumpUntil([&] { return !panel->Engines().Spc().IsPresent(); }, 60000))
        << "the SPC side still holds the printer pulled out";
    prompter->ClearRecords();
    ASSERT_TRUE(RunUpgrade(c.upgrade, "", title + "Again")) << Trace();
    EXPECT_NE(Trace().find(kUpdated), std::string::npos) << Trace();
    const char* state = c.upgrade == Upgrade::Tarrow           ? "image=app boot=v10 bsp=v10"
                        : c.upgrade == Upgrade::PellingV1Erase ? "image=app userset=erased"
                                                               : "image=app userset=kept";
    EXPECT_EQ(PrinterDiffers(state), "");
    EXPECT_EQ(panel->LampColour(), COLORREF{0x404040});
    EXPECT_TRUE(TempCopies(title + "Again").empty());
}

DfuFault VanishIn(unsigned download)
{
    return [download](sim::SimDfuConfig& c) {
        c.faultDownload = download;
        c.vanishBlock = 0;
        return true;
    };
}
// Every DNLOAD of that download stalls, the host's retries included.
DfuFault StallIn(unsigned download)
{
    return [download](sim::SimDfuConfig& c) {
        c.faultDownload = download;
        c.stallRequest = DFU_DNLOAD;
        c.stallCount = 1000;
        return true;
    };
}
// The first block leaves the printer in dfuERROR / errWRITE.
DfuFault ErrorIn(unsigned download)
{
    return [download](sim::SimDfuConfig& c) {
        c.faultDownload = download;
        c.faultStatus = DFU_STATUS_errWRITE;
        return true;
    };
}
DfuFault StallAll(DfuRequestCode request)
{
    return [request](sim::SimDfuConfig& c) {
        c.stallRequest = request;
        c.stallCount = 1000;
        return true;
    };
}
// The face comes up running its boot loader alone, not the BSP.
DfuFault BootLoaderOnly()
{
    return [](sim::SimDfuConfig& c) {
        c.bspVersion.clear();
        return true;
    };
}
SpcFault SpcKeys(std::function<void(sim::SimSpcConfig&)> set)
{
    return [set](sim::SimSpcConfig& c) {
        set(c);
        return true;
    };
}

using U = Upgrade;
// The design's words for each failure.
constexpr const char* kDetaching = "Transitioning printer to SDFU mode...";
constexpr const char* kBspWaitFailed = "Failed UltimateBspWait";
constexpr const char* kDetachFailed = "Error detaching printer. download cannot continue...";
constexpr const char* kNoResetStatus = "Time out on status WAIT_USB_RESET (0x0001)";
constexpr const char* kWaitTimeOut = "Time out on Wait for device";
constexpr const char* kSwitching = "Sending Switch mode command...";
constexpr const char* kNoDfuFace = "Time out on Wait for DFU device (CheckDeviceInfo)";
constexpr const char* kNoDevice = "No Device is selected.";
constexpr const char* kBlockFailed = "Failed to download block (0)";
constexpr const char* kCannotWrite = "Invalid Status (Device is unable to write memory.)";
constexpr const char* kDownloadError = "Error in Download!";
constexpr const char* kEraseImageFailed = "Error downloading ERASEUSERSET.dfu! Upgrade cannot continue...";
constexpr const char* kErasing = "Starting User Settings Erase...";
constexpr const char* kEraseCommand = "Sending Erase User Settings command, this might take a minute...";
constexpr const char* kErased = "Successfully erased User Settings...";
constexpr const char* kNotFoundAfterDetach = "Unable to find a printer after detaching on the SPC interface...";
constexpr const char* kBootFailed = "Failed to upgrade BOOT version, cannot continue with upgrade";
constexpr const char* kNotDfuBsp = "Printer not in DFU BSP mode, aborting download...";
constexpr const char* kBootOverSpc = "Sending boot upgrade using the SPC interface...";
constexpr const char* kTrigger = "Triggering boot update...Please Wait...";
constexpr const char* kSendingBsp = "DFU Boot Mode detected - Sending BSP image...Please Wait...";
constexpr const char* kReplug = "Please unplug and replug USB cable, then click OK";
constexpr const char* kEraseFailed = "Cause:\r\n    Error erasing serial flash.";
using DfuCfg = sim::SimDfuConfig;
using SpcCfg = sim::SimSpcConfig;
std::string CellName(const ::testing::TestParamInfo<Cell>& info) { return info.param.name; }

// The Pelling upgrade from SPC run time with a V2 file: the SPC detach, the wait for the BSP on
// the SPC face, the switch image, the wait for the DFU face, the application's download.
const Cell kPellingV2[] = {
    {"V2VanishesAtDetach", U::PellingV2, "vanish=detach", 0, {}, 0, {}, {kDetaching, "Device Removed", kBspWaitFailed, kDetachFailed}, {kNoResetStatus, kWaitTimeOut}},
    {"V2DetachRefused", U::PellingV2, "reject=0", 0, {}, 0, {}, {kDetaching, kBspWaitFailed, kDetachFailed}, {kNoResetStatus, kWaitTimeOut}},
    {"V2DetachGoesNowhere", U::PellingV2, "stuck=1", 0, {}, 0, {}, {kDetaching, kBspWaitFailed, kDetachFailed}, {kWaitTimeOut}},
    {"V2BspWaitFindsBootLoader", U::PellingV2, "bsp=", 0, {}, 0, {}, {"Pelling BOOT v02", kBspWaitFailed, kDetachFailed}, {kWaitTimeOut}},
    {"V2VanishesInSwitch", U::PellingV2, "vanish=0", 0, {}, 0, {}, {kSwitching, "Device Removed", "Starting download: "}, {"Unable to download the firmware block(s)", kNoDfuFace, kNoDevice}},
    {"V2SwitchCompleteRefused", U::PellingV2, "reject=1", 0, {}, 0, {}, {kSwitching, "Starting download: "}, {"Time out waiting for device to come back (SPC)", kNoDfuFace, kNoDevice}, {"File downloaded"}},
    {"V2SwitchBlockErrors", U::PellingV2, "error=0", 0, {}, 0, {}, {kSwitching, "Starting download: "}, {kNoDfuFace, kNoDevice}},
    {"V2DfuFaceNeverArrives", U::PellingV2, "", 1, Drop<DfuCfg>(), 0, {}, {kSwitching, "File downloaded", "Starting download: "}, {kNoDfuFace, kNoDevice}},
    {"V2VanishesInApp", U::PellingV2, "", 1, VanishIn(1), 0, {}, {"Starting download: ", kBlockFailed, kDownloadError}, {}},
    {"V2AppStalls", U::PellingV2, "", 1, StallIn(1), 0, {}, {"Starting download: ", kBlockFailed, kDownloadError}, {}},
    {"V2AppBlockErrors", U::PellingV2, "", 1, ErrorIn(1), 0, {}, {"Starting download: ", kCannotWrite, kDownloadError}, {}},
};
INSTANTIATE_TEST_SUITE_P(PellingV2, FullUpgradeMatrix, ::testing::ValuesIn(kPellingV2), CellName);

// The V1 file with Erase User Settings: on the DFU face the erase image is the first download,
// the erase command block the second (after a DFU detach from the run-time face the erase image
// left), the application the third.
const Cell kPellingV1[] = {
    {"V1VanishesInEraseImage", U::PellingV1Erase, "", 1, VanishIn(1), 0, {}, {"ERASEUSERSET.dfu", kBlockFailed, kDownloadError, kEraseImageFailed}, {}},
    {"V1EraseImageStalls", U::PellingV1Erase, "", 1, StallIn(1), 0, {}, {"ERASEUSERSET.dfu", kBlockFailed, kDownloadError, kEraseImageFailed}, {}},
    {"V1EraseImageBlockErrors", U::PellingV1Erase, "", 1, ErrorIn(1), 0, {}, {"ERASEUSERSET.dfu", kCannotWrite, kDownloadError, kEraseImageFailed}, {}},
    {"V1EraseDetachStalls", U::PellingV1Erase, "", 1, StallAll(DFU_DETACH), 0, {}, {kErasing, "Error detaching printer..."}, {kWaitTimeOut, kEraseFailed}},
    {"V1VanishesInEraseCommand", U::PellingV1Erase, "", 1, VanishIn(2), 0, {}, {kErasing, kEraseCommand, "Error sending command!"}, {kEraseFailed}},
    {"V1EraseCommandStalls", U::PellingV1Erase, "", 1, StallIn(2), 0, {}, {kErasing, kEraseCommand, "Error sending command!"}, {kEraseFailed}},
    {"V1EraseCommandErrors", U::PellingV1Erase, "", 1, ErrorIn(2), 0, {}, {kErasing, kEraseCommand, "Error polling printer for status"}, {kEraseFailed}},
    {"V1VanishesInApp", U::PellingV1Erase, "", 1, VanishIn(3), 0, {}, {kErased, "TempPFI-tmp.dfu", kBlockFailed, kDownloadError}, {}},
    {"V1AppStalls", U::PellingV1Erase, "", 1, StallIn(3), 0, {}, {kErased, "TempPFI-tmp.dfu", kBlockFailed, kDownloadError}, {}},
    {"V1AppBlockErrors", U::PellingV1Erase, "", 1, ErrorIn(3), 0, {}, {kErased, "TempPFI-tmp.dfu", kCannotWrite, kDownloadError}, {}},
};
INSTANTIATE_TEST_SUITE_P(PellingV1Erase, FullUpgradeMatrix, ::testing::ValuesIn(kPellingV1), CellName);

// The Tarrow upgrade from SPC run time with an old BSP, the alert answered Yes. Its BSP comes up
// on DFU face 1, which takes the wrapped boot loader; the staged loader starts the application on
// SPC face 1 (run time), where the trigger installs it; DFU face 2 runs the new boot loader alone
// and takes the BSP (download 1), then the application (download 2).
const Cell kTarrow[] = {
    {"TarrowVanishesAtDetach", U::Tarrow, "vanish=detach", 0, {}, 0, {}, {kDetaching, "Device Removed", kBspWaitFailed, kNotFoundAfterDetach}, {kNoResetStatus, kWaitTimeOut}},
    {"TarrowDetachRefused", U::Tarrow, "reject=0:always", 0, {}, 0, {}, {kDetaching, kBspWaitFailed, kBootOverSpc, kBspWaitFailed, kBootFailed}, {kNoResetStatus, kWaitTimeOut}},
    {"TarrowDetachGoesNowhere", U::Tarrow, "stuck=1", 0, {}, 0, {}, {kDetaching, kBspWaitFailed, kBootOverSpc, kBootFailed}, {kWaitTimeOut, "Invalid mode - Abort"}},
    {"TarrowBspNeverArrives", U::Tarrow, "", 1, Drop<DfuCfg>(), 0, {}, {kDetaching, kBspWaitFailed, kNotFoundAfterDetach}, {kWaitTimeOut}},
    {"TarrowBspWaitFindsBootLoader", U::Tarrow, "", 1, BootLoaderOnly(), 0, {}, {kBspWaitFailed, kBootOverSpc, kBootFailed}, {kWaitTimeOut, "Device in boot mode. Please update BSP first - Abort"}},
    {"TarrowVanishesInBoot", U::Tarrow, "", 1, VanishIn(1), 0, {}, {"Boot update is in progress...", kBlockFailed, kDownloadError, kBootFailed}, {kReplug}},
    {"TarrowBootStalls", U::Tarrow, "", 1, StallIn(1), 0, {}, {"Boot update is in progress...", kBlockFailed, kDownloadError, kBootFailed}, {kReplug}},
    {"TarrowBootBlockErrors", U::Tarrow, "", 1, ErrorIn(1), 0, {}, {"Boot update is in progress...", kCannotWrite, kDownloadError, kBootFailed}, {kReplug}},
    {"TarrowRunTimeNeverArrives", U::Tarrow, "", 0, {}, 1, Drop<SpcCfg>(), {"Boot update is in progress...", kBootFailed}, {kReplug}, {kTrigger}},
    {"TarrowRunTimeFoundInUpgradeIdle", U::Tarrow, "", 0, {}, 1, SpcKeys([](SpcCfg& c) { c.state = 2; }), {"Tarrow BSP v08", kBootFailed}, {kReplug}, {kTrigger}},
    {"TarrowTriggerRefused", U::Tarrow, "", 0, {}, 1, SpcKeys([](SpcCfg& c) { c.rejectCommand = 1; }), {kTrigger, "Boot update failed", "Problem Sending BSP file - Abort", kNotDfuBsp}, {kNoDevice}},
    {"TarrowNewBootNeverArrives", U::Tarrow, "", 2, Drop<DfuCfg>(), 0, {}, {kTrigger, "Boot update failed", "Downloading BSP...", kNotDfuBsp}, {}},
    {"TarrowVanishesInBsp", U::Tarrow, "", 2, VanishIn(1), 0, {}, {"Boot update is complete", kSendingBsp, kBlockFailed, kDownloadError, kNotDfuBsp}, {}, {"BSP update is complete"}},
    {"TarrowBspStalls", U::Tarrow, "", 2, StallIn(1), 0, {}, {"Boot update is complete", kSendingBsp, kBlockFailed, kDownloadError, kNotDfuBsp}, {}, {"BSP update is complete"}},
    {"TarrowBspBlockErrors", U::Tarrow, "", 2, ErrorIn(1), 0, {}, {"Boot update is complete", kSendingBsp, kCannotWrite, kDownloadError, kNotDfuBsp}, {}, {"BSP update is complete"}},
    {"TarrowVanishesInApp", U::Tarrow, "", 2, VanishIn(2), 0, {}, {"BSP update is complete", "Starting download...", kBlockFailed, kDownloadError}, {}},
    {"TarrowAppStalls", U::Tarrow, "", 2, StallIn(2), 0, {}, {"BSP update is complete", "Starting download...", kBlockFailed, kDownloadError}, {}},
    {"TarrowAppBlockErrors", U::Tarrow, "", 2, ErrorIn(2), 0, {}, {"BSP update is complete", "Starting download...", kCannotWrite, kDownloadError}, {}},
};
INSTANTIATE_TEST_SUITE_P(Tarrow, FullUpgradeMatrix, ::testing::ValuesIn(kTarrow), CellName);

// Every model from each face it can be found on, with the file of its family: the upgrade its
// model calls for takes it to the new application, every image it is sent being one its loader
// takes (the simulated printers refuse the other family's).
enum class Face { SpcRunTime, SpcBsp, DfuRunTime, DfuBsp };
struct ModelFace {
    const char* model;
    Face face;
};
void PrintTo(const ModelFace& m, std::ostream* os) { *os << m.model << " " << static_cast<int>(m.face); }

class FullUpgradeEveryModel : public UpgradeOnTheBus, public ::testing::WithParamInterface<ModelFace> {
protected:
    void SetUp() override { SetUpAtScale(std::string(GetParam().model) == "tarrow"); }
};

TEST_P(FullUpgradeEveryModel, TakesThePrinterFromItsFaceToTheNewApplication)
{
    const ModelFace& m = GetParam();
    const bool tarrow = std::string(m.model) == "tarrow";
    const bool dornell = std::string(m.model) == "dornell";
    // The early Pelling shows the Tarrow's SPC product id, which the host's model table reads as
    // a Tarrow whatever the bcdDevice: from that face its Pelling file is refused before anything
    // is sent (the design's dispatch; its DFU faces tell it apart by bcdDevice 3).
    const bool takenForTarrow = std::string(m.model) == "pelling-old" && (m.face == Face::SpcRunTime || m.face == Face::SpcBsp);
    static const char* const kSpecs[] = {"spc", "spc:state=2", "dfu:mode=runtime", "dfu"};
    static const char* const kReady[] = {"Device in Normal Run time mode", "Device in Upgrade Idle mode", nullptr, nullptr};
    std::string spec = kSpecs[static_cast<int>(m.face)];
    spec += std::string(spec.find(':') == std::string::npos ? ":" : ",") + "model=" + m.model + (tarrow ? ",key=1" : "");
    const std::string title = std::string("Every") + m.model + std::to_string(static_cast<int>(m.face));
    const std::string file = CopySample(tarrow ? "SampleTarrowApp.sha" : "SamplePellingApp.dfu", title);
    ASSERT_TRUE(PlugAndUpgrade(spec, kReady[static_cast<int>(m.face)], file)) << "the upgrade still runs\n" << Trace();

    std::string trace = Trace();
    for (const auto& r : prompter->Requests()) trace += "[box] " + r.caption + ": " + r.text + "\n";
    if (takenForTarrow) {
        EXPECT_NE(trace.find("Tarrow printer detected..."), std::string::npos) << trace;
        EXPECT_NE(trace.find("File type/printer mismatch. Aborting download!"), std::string::npos) << trace;
        EXPECT_EQ(PrinterDiffers("face=spc app=2.01"), "") << trace;
        return;
    }
    EXPECT_NE(trace.find(dornell ? "*** Device Successfully updated.***" : kUpdated), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Error in Download!"), std::string::npos) << trace;
    EXPECT_EQ(PrinterDiffers(tarrow ? "image=app boot=v10 bsp=v10" : "image=app"), "") << trace;
    const sim::RegisteredPrinter printer = sim::RegisteredPrinters().back();
    const std::string app = printer.dfu ? printer.dfu->Config().appVersion : printer.spc->Images().appVersion;
    EXPECT_EQ(app, tarrow ? "TRW APP 3.02" : "PEL APP 5.10") << trace;
    EXPECT_EQ(panel->LampColour(), COLORREF{0x404040});
    EXPECT_TRUE(TempCopies(title).empty());
}

std::vector<ModelFace> EveryModelFromEveryFace()
{
    std::vector<ModelFace> all;
    for (const char* model : {"tarrow", "pelling-old", "pelling", "venmoor", "ossary", "quellin", "dornell", "tarrowplus"})
        for (Face face : {Face::SpcRunTime, Face::SpcBsp, Face::DfuRunTime, Face::DfuBsp}) all.push_back({model, face});
    return all;
}
std::string ModelFaceName(const ::testing::TestParamInfo<ModelFace>& info)
{
    static const char* const kFaces[] = {"SpcRunTime", "SpcBsp", "DfuRunTime", "DfuBsp"};
    std::string name = info.param.model;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name + kFaces[static_cast<int>(info.param.face)];
}
INSTANTIATE_TEST_SUITE_P(Models, FullUpgradeEveryModel, ::testing::ValuesIn(EveryModelFromEveryFace()), ModelFaceName);

}  // namespace
