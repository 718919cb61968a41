// The Advanced layout's workflows on the fake driver and a scripted SPC printer: what each asks,
// refuses, sends and says, and the busy lamp around each.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "platform/win/message_box.h"
#include "tests/workflows/workflow_fixture.h"
#include "contracts/printer_products.h"
#include "workflows/erase_flash.h"
#include "workflows/plain_download.h"

namespace dfutest {
namespace {

class AdvancedDownloads : public WorkflowFixture {
protected:
    void SetUp() override
    {
        WorkflowFixture::SetUp();
        state.m_bAdvanced = 1;
    }
    // Runs a workflow's body as its button would, on a worker, and waits for it.
    void Run(void (CAdvancedDownloads::*body)())
    {
        // Through a pointer: GCC's vptr check misreads a pointer to member applied to a reference member.
        CAdvancedDownloads* target = &advanced;
        HANDLE h = platform::StartThread([this, target, body] {
            panel.SetBusyLamp(true);
            (target->*body)();
            panel.SetBusyLamp(false);
            return DWORD{0};
        });
        ASSERT_EQ(WaitReal(h, 60), WAIT_OBJECT_0);
        CloseHandle(h);
    }
};

TEST_F(AdvancedDownloads, ButtonsRunOnWorkersWithTheLampOnUntilTheEnd)
{
    Plug(TarrowDfu("Tarrow BOOT v01"));
    panel.ClearTrace();
    advanced.OnDownloadBoot();
    advanced.WaitAll();
    // Refused before any file is asked for.
    EXPECT_EQ(panel.PromptTexts(), std::vector<std::string>{"Device in boot mode. Please update BSP first - Abort"});
    EXPECT_EQ(panel.Events(), (std::vector<std::string>{"lamp on", "lamp off"}));
}

TEST_F(AdvancedDownloads, DownloadBspSendsAShaUnchangedToADfuBootLoader)
{
    FakeDevice& dev = Plug(TarrowDfu("Tarrow BOOT v01"));
    const auto image = Pattern(3000);
    panel.QueueFile(WriteFile("R4Bsp.sha", image));
    panel.ClearTrace();
    Run(&CAdvancedDownloads::DownloadBspThread);
    EXPECT_EQ(dev.received, image);
    // Asked about the extension, then about the missing suffix; both answered Yes.
    EXPECT_EQ(panel.PromptTexts(),
              (std::vector<std::string>{"File extension is not DFU. Would you like to continue?", "No DFU Suffix Detected. Continue?"}));
    EXPECT_TRUE(panel.Traced("DFU Boot Mode detected - Sending BSP image...Please Wait..."));
    EXPECT_EQ(panel.Trace().back(), "BSP update is complete");
    EXPECT_EQ(panel.Events(), (std::vector<std::string>{"lamp on", "enable all", "enable all", "lamp off"}));
}

// A printer's BSP on its SPC face goes to DFU with its own family's switch image, whichever
// workflow switches it and whatever model an earlier run left behind.
TEST_F(AdvancedDownloads, EachWorkflowSwitchesAnSpcBspWithTheImageOfThePrintersFamily)
{
    enum class Flow { FlashErase, EraseUserSettings, DownloadApp };
    struct Case {
        const char* name;
        Flow flow;
        ProductModel model;
        WORD bcdDevice;
        PrinterModel left;  // the model code an earlier run left
        const char* image;
    };
    const Case cases[] = {
        {"Flash Erase, Pelling", Flow::FlashErase, ProductModel::Pelling, 1, PrinterModel::Tarrow, "SDFU2DFUPelling.sha"},
        {"Erase User Settings, Ossary", Flow::EraseUserSettings, ProductModel::Ossary, 1, PrinterModel::Tarrow,
         "SDFU2DFUPelling.sha"},
        {"Download App, Dornell", Flow::DownloadApp, ProductModel::Dornell, 1, PrinterModel::Tarrow, "SDFU2DFUPelling.sha"},
        {"Download App, Tarrow after a Pelling", Flow::DownloadApp, ProductModel::Tarrow, 2, PrinterModel::Pelling,
         "SDFU2DFU.sha"},
    };
    WriteFile("SDFU2DFU.sha", Pattern(100));
    WriteFile("SDFU2DFUPelling.sha", Pattern(100, 0xA9));
    const auto app = WriteDfuFile("app.dfu", Pattern(300));
    CEraseFlash& erase = engine.Erase();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spc.present = true;
        spc.state = 2;
        spc.config = "Printer BSP v10 2010-05-10";
        spc.ids = {0x3E2A, PrinterProductId(c.model, ProductFace::SpcComposite), c.bcdDevice};
        state.m_nModelCode = static_cast<int>(c.left);
        std::vector<std::string> downloads;
        spc.onDownload = [&](const std::string& path) {
            downloads.push_back(std::filesystem::path(path).filename().string());
            spc.present = false;  // off to the DFU face, which never comes here: the wait gives up
        };
        if (c.flow == Flow::DownloadApp) {
            panel.QueueFile(app);
            Run(&CAdvancedDownloads::DownloadAppThread);
        } else {
            state.m_bEraseUserSettings = c.flow == Flow::EraseUserSettings;
            erase.EraseFlash();
        }
        EXPECT_EQ(downloads, std::vector<std::string>{c.image});
        spc.onDownload = nullptr;
    }
}

// Download BSP and Load BSP SHA end on the step that failed (which said why): only a BSP the
// printer took, and whose face then came up, is called complete.
TEST_F(AdvancedDownloads, BspUpdatesAreCompleteOnlyWhenEveryStepWas)
{
    enum class Via { DfuBoot, SpcBoot, LoadSha };
    struct Case {
        const char* name;
        Via via;
        bool dfuStalls, spcTakes, spcReaches;
        bool complete;
    };
    const Case cases[] = {
        {"DFU boot loader takes it", Via::DfuBoot, false, true, true, true},
        {"DFU download fails", Via::DfuBoot, true, true, true, false},
        {"SPC boot loader takes it", Via::SpcBoot, false, true, true, true},
        {"SPC download fails", Via::SpcBoot, false, false, true, false},
        {"SPC upgrade idle never comes", Via::SpcBoot, false, true, false, false},
        {"Load BSP SHA taken", Via::LoadSha, false, true, true, true},
        {"Load BSP SHA download fails", Via::LoadSha, false, false, true, false},
        {"Load BSP SHA upgrade idle never comes", Via::LoadSha, false, true, false, false},
    };
    const auto sha = WriteFile("R4Bsp.sha", Pattern(600));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        if (c.via == Via::DfuBoot) {
            FakeDevice d = TarrowDfu("Tarrow BOOT v01");
            if (c.dfuStalls) d.stall["DNLOAD"] = 100;
            path = Plug(d).path;
        } else {
            spc.present = true;
            spc.state = 2;
            spc.config = "Tarrow BOOT v01 2009-12-18";
        }
        spc.downloadTaken = c.spcTakes;
        spc.waitReaches = c.spcReaches;
        panel.QueueFile(sha);
        panel.ClearTrace();
        Run(c.via == Via::LoadSha ? &CAdvancedDownloads::LoadBspShaThread : &CAdvancedDownloads::DownloadBspThread);
        const char* line = c.via == Via::LoadSha ? "BSP SHA update is complete" : "BSP update is complete";
        EXPECT_EQ(panel.Traced(line), c.complete) << ::testing::PrintToString(panel.Trace());
        if (c.via != Via::LoadSha) {
            EXPECT_EQ(panel.Events().back(), "lamp off");
            EXPECT_EQ(panel.Events().at(panel.Events().size() - 2), "enable all");
        }
        if (!path.empty()) Unplug(path);
        spc.present = false;
    }
}

TEST_F(AdvancedDownloads, NormalModeDownloadBspRefusesABspInPlace)
{
    state.m_bAdvanced = 0;
    const auto file = WriteDfuFile("R4Bsp_20100427.dfu", Pattern(100));
    state.m_strFilePath = file.c_str();
    state.m_strFileExt = "dfu";
    struct Case {
        const char* iface;
        const char* box;
        const char* caption;
        std::vector<std::string> events;
    } cases[] = {
        {"Tarrow DFU v10", "BSP image is current [10] - Abort", "Warning", {"lamp on", "lamp off"}},
        {"Tarrow DFU v08", "Running an old BSP image. Please first update the Boot then BSP - Abort", "Error",
         {"lamp on", "lamp off", "lamp on", "enable bsp+app", "lamp off"}},
    };
    for (const auto& c : cases) {
        FakeDevice& dev = Plug(TarrowDfu(c.iface));
        Run(&CAdvancedDownloads::DownloadBspThread);
        ASSERT_FALSE(panel.Prompts().empty()) << c.iface;
        EXPECT_EQ(panel.Prompts().back().text, c.box);
        EXPECT_EQ(panel.Prompts().back().caption, c.caption);
        EXPECT_TRUE(dev.received.empty());
        EXPECT_EQ(panel.Events(), c.events);
        Unplug(dev.path);
    }
}

TEST_F(AdvancedDownloads, LoadBspShaRefusals)
{
    const auto sha = WriteFile("bsp.SHA", Pattern(64));
    const auto dfu = WriteDfuFile("bsp.dfu", Pattern(64));
    struct Case {
        const char* name;
        std::string file;
        std::function<void()> printer;
        const char* box;
    } cases[] = {
        {"by extension", dfu, [] {}, "File extension is not Sha - Abort"},
        {"SPC application", sha,
         [this] {
             spc.present = true;
             spc.state = 0;
         },
         "Device in APP Mode - Abort"},
        {"DFU BSP", sha,
         [this] {
             spc.present = false;
             Plug(TarrowDfu("Tarrow DFU v10"));
         },
         "Device in DFU BSP Mode - Abort"},
    };
    for (const auto& c : cases) {
        c.printer();
        panel.QueueFile(c.file);
        Run(&CAdvancedDownloads::LoadBspShaThread);
        EXPECT_EQ(panel.Prompts().front().text, "Please flush App and BSP before sending the BSP SHA image, continue?");
        EXPECT_EQ(panel.Prompts().back().text, c.box) << c.name;
    }
    EXPECT_TRUE(spc.Calls().empty());

    // From SPC boot, the .sha goes over the SPC face (the extension compared in lower case).
    spc.present = true;
    spc.state = 2;
    spc.config = "Tarrow 2009-12-18";
    panel.QueueFile(sha);
    panel.ClearTrace();
    Run(&CAdvancedDownloads::LoadBspShaThread);
    EXPECT_EQ(spc.Calls(), (std::vector<std::string>{"download bsp.SHA", "wait 2"}));
    EXPECT_EQ(panel.Trace(), (std::vector<std::string>{"Sending BSP image...Please Wait...", "BSP SHA update is complete"}));
}

TEST_F(AdvancedDownloads, FlushApplicationFromEitherFaceAndTriggerBootUpdate)
{
    spc.present = true;
    spc.state = 0;
    Run(&CAdvancedDownloads::FlushApplicationThread);
    advanced.OnTriggerBootUpdate();
    EXPECT_EQ(spc.Calls(), (std::vector<std::string>{"detach", "feature 0,0,1,2"}));
    EXPECT_EQ(panel.Trace(), (std::vector<std::string>{"Flushing application...Please Wait...", "Application flushed",
                                                       "Triggering boot update...Please Wait..."}));

    spc.present = false;
    FakeDevice& rt = Plug(RunTime());
    panel.ClearTrace();
    Run(&CAdvancedDownloads::FlushApplicationThread);
    EXPECT_EQ(driver.Log(rt.path, "DETACH").size(), 1u);
    EXPECT_EQ(panel.Trace().back(), "Application flushed");

    // A BSP or a boot loader has no application to flush, nor a boot update to trigger.
    Unplug(rt.path);
    Plug(TarrowDfu("Tarrow BOOT v01"));
    Run(&CAdvancedDownloads::FlushApplicationThread);
    advanced.OnTriggerBootUpdate();
    EXPECT_EQ(panel.PromptTexts(), (std::vector<std::string>{"Device in boot mode", "Device in boot mode"}));
}

TEST_F(AdvancedDownloads, FlushBspOverDfuWaitsForTheBootLoader)
{
    FakeDevice& dev = Plug(TarrowDfu("Tarrow DFU v10"));
    const auto flush = Pattern(500);
    WriteDfuFile("LoadBSP.dfu", flush);
    // The printer restarts on its boot loader once the flush image is in (its zero-length block).
    HANDLE h = platform::StartThread([&] {
        Run(&CAdvancedDownloads::FlushBspThread);
        return DWORD{0};
    });
    const auto zeroBlockSent = [&] {
        for (const auto& r : driver.Log(dev.path, "DNLOAD"))
            if (r.length == 0) return true;
        return false;
    };
    const auto deadline = platform::ScaledNowMs() + static_cast<std::uint64_t>(60000 * platform::TimeScale());
    while (!zeroBlockSent() && platform::ScaledNowMs() < deadline) Sleep(100);
    ASSERT_TRUE(zeroBlockSent());
    Unplug(dev.path);
    Plug(TarrowDfu("Tarrow BOOT v01"));
    ASSERT_EQ(WaitReal(h, 60), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_EQ(dev.received, flush);
    EXPECT_TRUE(panel.Traced("Flushing BSP"));
    EXPECT_EQ(panel.Trace().back(), "BSP flushed");
    EXPECT_TRUE(panel.Prompts().empty());
}

TEST_F(AdvancedDownloads, DownloadAppSaysCompleteOnlyWhenTheDownloadArrived)
{
    state.m_bFlashChip1 = 1;
    const auto app = WriteDfuFile("app.dfu", Pattern(800));
    for (bool stall : {false, true}) {
        FakeDevice d = TarrowDfu("Tarrow DFU v10");
        if (stall) d.stall["DNLOAD"] = 100;
        FakeDevice& dev = Plug(d);
        panel.QueueFile(app);
        panel.ClearTrace();
        const auto prompts = panel.Prompts().size();
        Run(&CAdvancedDownloads::DownloadAppThread);
        EXPECT_EQ(panel.Prompts().at(prompts).text, "Flash Chip one requested, continue?");
        EXPECT_TRUE(panel.Traced("Downloading: " + app));
        EXPECT_EQ(panel.Traced("Application Download Complete"), !stall);
        EXPECT_EQ(panel.Traced("Application Download Completed"), !stall);
        if (!stall) {
            EXPECT_EQ(dev.received.size(), 32u + 800u);  // the chip's command block in front
        }
        EXPECT_FALSE(std::filesystem::exists(m_dir / "firmware" / "app-tmp.dfu"));
        Unplug(dev.path);
    }
}

// Every temporary copy goes with the workflow that made it, also when shutdown cancels the
// workflow in the middle of its download.
TEST_F(AdvancedDownloads, ShutdownMidDownloadTakesTheTemporaryCopyAlong)
{
    struct Case {
        const char* name;
        void (CAdvancedDownloads::*button)();
        std::string file;
        const char* copy;
    };
    const Case cases[] = {
        {"Download App", &CAdvancedDownloads::OnDownloadApp, WriteDfuFile("app.dfu", Pattern(800)), "app-tmp.dfu"},
        {"Download Boot", &CAdvancedDownloads::OnDownloadBoot, WriteFile("boot.sha", Pattern(800)), "boot-tmp.dfu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice d = TarrowDfu("Tarrow DFU v10");
        d.busyPolls = 1000000;  // busy after every block for longer than the test lasts
        d.pollTimeout = 60000;
        auto downloading = std::make_shared<std::promise<void>>();
        d.onRequest = [downloading, once = std::make_shared<std::once_flag>()](const Request& r) {
            if (r.op == "DNLOAD") std::call_once(*once, [&] { downloading->set_value(); });
        };
        FakeDevice& dev = Plug(d);
        panel.QueueFile(c.file);
        // Through a pointer: GCC's vptr check misreads a pointer to member applied to a reference member.
        CAdvancedDownloads* target = &advanced;
        (target->*c.button)();
        const auto copy = m_dir / "firmware" / c.copy;
        ASSERT_EQ(downloading->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(std::filesystem::exists(copy)) << "the copy being downloaded";
        advanced.Stop();  // what closing the program does first
        EXPECT_FALSE(std::filesystem::exists(copy));
        // Then the engine's download workers, before the printer goes and the next case begins:
        // a worker left polling the unplugged printer would outlive the case that made it.
        ctx.workers.JoinAll();
        EXPECT_TRUE(std::filesystem::is_empty(m_dir / "firmware")) << "no side copy either";
        Unplug(dev.path);
    }
}

}  // namespace
}  // namespace dfutest
