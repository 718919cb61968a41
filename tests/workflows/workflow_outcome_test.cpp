// What each run reports as its outcome, decided by the workflow at its change points: a table of
// runs on the fake driver and the scripted SPC printer, each with the results it must report.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "contracts/image_family.h"
#include "contracts/printer_products.h"
#include "platform/win/message_box.h"
#include "platform/win/sha256.h"
#include "tests/workflows/workflow_fixture.h"
#include "workflows/full_upgrade.h"
#include "workflows/run_outcome.h"

namespace dfutest {
namespace {

struct Expected {
    WorkflowResult result;
    const char* message;  // a part of the message; null: any message but the success line
    const char* question = "";  // a part of the question ("" none)
    const char* afterFace = nullptr;  // null: not looked at
};

class WorkflowOutcomes;
struct OutcomeCase {
    const char* name;
    void (*run)(WorkflowOutcomes&);
    std::vector<Expected> outcomes;  // in the order they are reported
};

class WorkflowOutcomes : public WorkflowFixture, public ::testing::WithParamInterface<OutcomeCase> {
public:
    // The cases of the table script the fixture's parts.
    using WorkflowFixture::driver;
    using WorkflowFixture::engine;
    using WorkflowFixture::panel;
    using WorkflowFixture::Pattern;
    using WorkflowFixture::Plug;
    using WorkflowFixture::spc;
    using WorkflowFixture::state;
    using WorkflowFixture::TarrowDfu;
    using WorkflowFixture::WriteDfuFile;
    using WorkflowFixture::WriteFile;

    void SetUp() override
    {
        WorkflowFixture::SetUp();
        engine.OnOutcome([this](const WorkflowOutcome& o) {
            std::lock_guard lock(m_lock);
            m_outcomes.push_back(o);
            m_reported.notify_all();
        });
    }
    void TearDown() override
    {
        engine.Upgrade().Stop();
        WorkflowFixture::TearDown();
    }
    std::vector<WorkflowOutcome> Outcomes()
    {
        std::lock_guard lock(m_lock);
        return m_outcomes;
    }
    bool WaitForOutcomes(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_reported.wait_for(lock, std::chrono::seconds(60), [&] { return m_outcomes.size() >= count; });
    }

    FakeDevice& PlugBsp(ProductModel model, const std::string& interfaceString)
    {
        FakeDevice d;
        d.dd.idVendor = 0x3E2A;
        d.dd.idProduct = PrinterProductId(model, ProductFace::DfuMode);
        d.dd.bcdDevice = 2;
        d.interfaceString = interfaceString;
        return Plug(std::move(d));
    }
    void Choose(const std::string& path, int family)
    {
        EngineState& st = state;
        st.m_strFilePath = path.c_str();
        const auto p = std::filesystem::path(path);
        st.m_strFileName = p.filename().string().c_str();
        st.m_strFileTitle = p.stem().string().c_str();
        st.m_strFileExt = p.extension().string().substr(1).c_str();
        st.m_nFileFamily = family;
        st.m_nFileKind = FirmwareFileKind::Dfu;
    }
    // A Pelling in DFU BSP mode and a V2 application for it (no map, no erase).
    FakeDevice& PellingAndItsApp()
    {
        FakeDevice& printer = PlugBsp(ProductModel::Pelling, "Pelling BSP v10");
        Choose(WriteDfuFile("PellingApp.dfu", Pattern(2048)), FirmwareFamily::Pelling);
        return printer;
    }
    void FullUpgrade()
    {
        engine.Upgrade().OnFullUpgrade();
        engine.Upgrade().WaitAll();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_reported;
    std::vector<WorkflowOutcome> m_outcomes;
};

TEST_P(WorkflowOutcomes, EachRunReportsWhatItDid)
{
    const OutcomeCase& c = GetParam();
    c.run(*this);
    ASSERT_TRUE(WaitForOutcomes(c.outcomes.size()));
    const auto outcomes = Outcomes();
    ASSERT_EQ(outcomes.size(), c.outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const WorkflowOutcome& o = outcomes[i];
        const Expected& e = c.outcomes[i];
        SCOPED_TRACE("outcome " + std::to_string(i) + ": " + o.workflow + " " + WorkflowResultName(o.result) + ": " +
                     o.message);
        EXPECT_EQ(o.result, e.result);
        if (e.message)
            EXPECT_NE(o.message.find(e.message), std::string::npos);
        else
            EXPECT_EQ(o.message.find("update is complete"), std::string::npos);
        EXPECT_EQ(o.message.find('\r'), std::string::npos);
        if (*e.question)
            EXPECT_NE(o.question.find(e.question), std::string::npos) << o.question;
        else
            EXPECT_TRUE(o.question.empty()) << o.question;
        if (e.afterFace) {
            ASSERT_TRUE(o.after.has_value());
            EXPECT_EQ(o.after->face, e.afterFace);
        }
        EXPECT_FALSE(o.started.empty());
        EXPECT_LE(o.started, o.ended);
    }
}

constexpr const char* kUpdated = "***Printer Successfully updated.***";

const OutcomeCase kCases[] = {
    {"PellingFullUpgrade",
     [](WorkflowOutcomes& t) {
         t.PellingAndItsApp();
         t.FullUpgrade();
     },
     {{WorkflowResult::Ok, kUpdated, "", "dfu"}}},
    // Turned away before anything was sent: the printer is as it was.
    {"FileOfAnotherFamily",
     [](WorkflowOutcomes& t) {
         t.PlugBsp(ProductModel::Pelling, "Pelling BSP v10");
         t.Choose(t.WriteDfuFile("TarrowApp.dfu", t.Pattern(600)), FirmwareFamily::Tarrow);
         t.FullUpgrade();
     },
     {{WorkflowResult::Refused, "File type/printer mismatch. Aborting download!", "", "dfu"}}},
    // The boot alert answered No leaves the Tarrow in DFU BSP mode, not running its application.
    {"TarrowBootAlertDeclined",
     [](WorkflowOutcomes& t) {
         t.WriteFile("firmware/TRWDFUBootUpgrade_20100415.sha", t.Pattern(300));
         t.Plug(t.TarrowDfu("Tarrow DFU v08"));
         t.Choose(t.WriteDfuFile("TarrowApp.dfu", t.Pattern(900)), FirmwareFamily::Tarrow);
         t.panel.QueueAnswer(IDNO);
         t.FullUpgrade();
     },
     {{WorkflowResult::Refused, "Boot/BSP update cancelled.", "UPGRADE KEY", "dfu"}}},
    // The second press is turned away by the busy printer; the first run goes on to its end.
    {"SecondPressWhileTheFirstRuns",
     [](WorkflowOutcomes& t) {
         FakeDevice& printer = t.PellingAndItsApp();
         std::promise<void> entered, released;
         std::shared_future<void> release = released.get_future().share();
         std::once_flag once;
         printer.onRequest = [&](const Request& r) {
             if (r.op != "DNLOAD") return;
             std::call_once(once, [&] { entered.set_value(); });
             release.wait_for(std::chrono::seconds(60));
         };
         t.engine.Upgrade().OnFullUpgrade();
         ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
         t.engine.Upgrade().OnFullUpgrade();
         const bool secondEnded = t.WaitForOutcomes(1);
         released.set_value();
         t.engine.Upgrade().WaitAll();
         printer.onRequest = nullptr;
         EXPECT_TRUE(secondEnded);
     },
     {{WorkflowResult::Refused, "An upgrade is already in progress"}, {WorkflowResult::Ok, kUpdated}}},
    // Gone once the download had ended: the run did what it was asked.
    {"UnplugRightAfterACompletedDownload",
     [](WorkflowOutcomes& t) {
         FakeDevice& printer = t.PellingAndItsApp();
         const std::string path = printer.path;
         printer.onRequest = [&t, path](const Request& r) {
             if (r.op == "CYCLE") t.driver.SetPresent(path, false);
         };
         t.FullUpgrade();
     },
     {{WorkflowResult::Ok, kUpdated}}},
    {"UnplugMidDownload",
     [](WorkflowOutcomes& t) {
         FakeDevice d;
         d.dd.idVendor = 0x3E2A;
         d.dd.idProduct = PrinterProductId(ProductModel::Pelling, ProductFace::DfuMode);
         d.interfaceString = "Pelling BSP v10";
         d.dfu.DfuFunctionalDescriptor.wTransferSize = 256;
         FakeDevice& printer = t.Plug(std::move(d));
         t.Choose(t.WriteDfuFile("PellingApp.dfu", t.Pattern(2048)), FirmwareFamily::Pelling);
         const std::string path = printer.path;
         printer.onRequest = [&t, path](const Request& r) {
             if (r.op == "DNLOAD" && r.value == 2) t.driver.SetPresent(path, false);
         };
         t.FullUpgrade();
     },
     {{WorkflowResult::Failed, nullptr}}},
    // After the application was flushed the BSP runs on the SPC face; the printer is pulled while
    // the switch image goes: the printer changed and the run did not finish.
    {"PrinterPulledDuringTheSwitchImage",
     [](WorkflowOutcomes& t) {
         t.WriteFile("SDFU2DFUPelling.sha", t.Pattern(100, 0xA9));
         t.spc.present = true;
         t.spc.state = 2;
         t.spc.config = "Pelling BSP v10 2010-05-10";
         t.spc.ids = {0x3E2A, PrinterProductId(ProductModel::Pelling, ProductFace::SpcComposite), 1};
         t.spc.onDownload = [&t](const std::string&) { t.spc.present = false; };
         t.Choose(t.WriteDfuFile("PellingApp.dfu", t.Pattern(2048)), FirmwareFamily::Pelling);
         t.FullUpgrade();
         t.spc.onDownload = nullptr;
     },
     {{WorkflowResult::Failed, nullptr}}},
    // Download BSP over the SPC face that the printer left part-way: not "BSP update is complete".
    {"SpcDownloadBspThePrinterLeft",
     [](WorkflowOutcomes& t) {
         t.state.m_bAdvanced = 1;
         t.spc.present = true;
         t.spc.state = 2;
         t.spc.config = "Tarrow BOOT v01 2009-12-18";
         t.spc.downloadTaken = false;
         t.panel.QueueFile(t.WriteFile("R4Bsp.sha", t.Pattern(600)));
         t.engine.Advanced().OnDownloadBsp();
         t.engine.Advanced().WaitAll();
     },
     {{WorkflowResult::Failed, nullptr}}},
};

INSTANTIATE_TEST_SUITE_P(Runs, WorkflowOutcomes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// A run that reports the file names the technician's choice, absolutely, with its digest.
TEST_F(WorkflowOutcomes, TheOutcomeNamesTheChosenFileAndThePrinter)
{
    PellingAndItsApp();
    FullUpgrade();
    const auto last = engine.LastOutcome();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->workflow, "full-upgrade");
    EXPECT_EQ(last->file, state.m_strFilePath.str());
    EXPECT_EQ(last->sha256, platform::Sha256HexOfFile(state.m_strFilePath.str()).value_or("?"));
    ASSERT_TRUE(last->before.has_value());
    EXPECT_EQ(last->before->model, "pelling");
    EXPECT_EQ(last->before->face, "dfu");
    EXPECT_EQ(last->before->image, "bsp");
    EXPECT_EQ(last->before->versions, "Pelling BSP v10");
}

}  // namespace
}  // namespace dfutest
