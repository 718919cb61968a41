// Detach, download and the checks before them, against the simulated printer's protocol.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "sim/markers/image_marker.h"
#include "spc/spc_vocabulary.h"
#include "tests/spc/spc_fixture.h"

namespace spctest {
namespace {

std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& data)
{
    // The process id keeps runs that share the folder apart.
    std::string path = "spc_test_" + std::to_string(::getpid()) + "_" + name + ".bin";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
}

std::vector<std::uint8_t> Pattern(std::size_t n)
{
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return d;
}

// Commands that reached the download interface, as their command bytes.
std::vector<int> DownloadCommands(const sim::SimSpcPrinter& p)
{
    std::vector<int> commands;
    for (const auto& w : p.Wire())
        if (w.setup.bmRequestType == 0x41 && w.setup.bRequest == 0 && w.setup.wIndex == p.DownloadInterface() && w.data.size() >= 7)
            commands.push_back(w.data[6]);
    return commands;
}

bool Has(const std::vector<Line>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.text == text; });
}

// The lines a detach or a download traces of its own, in the order traced; the monitor's lines
// (removal, re-detection, state) come from other threads and are left out.
std::vector<std::string> OperationLines(const std::vector<std::string>& trace)
{
    static const char* const own[] = {"Flushed image. Waiting for status from device",
                                      "Please wait for upgrade idle status from device",
                                      "Download in progress",
                                      "Download aborted by the user",
                                      "Download aborted due to timeout",
                                      "Download aborted due to an error",
                                      "File downloaded",
                                      "Please Wait..."};
    std::vector<std::string> lines;
    for (const auto& t : trace)
        if (std::find(std::begin(own), std::end(own), t) != std::end(own)) lines.push_back(t);
    return lines;
}

std::vector<std::string> MessageTexts(const FakeSpcPanel& panel)
{
    std::vector<std::string> texts;
    for (const auto& m : panel.Messages()) texts.push_back(m.text);
    return texts;
}

TEST_F(SpcDeviceTest, DownloadSendsNumberedBlocksThroughTheWholeProtocol)
{
    struct Case {
        std::size_t size;
        std::vector<std::uint16_t> blocks;
    };
    // Block size 64: 55 data bytes per block.
    const Case cases[] = {{110, {0, 1}}, {0, {}}, {120, {0, 1, 2}}};
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        sim::SimSpcConfig config;
        config.blockSize = 64;
        TearDown();
        SetUp();
        StartOnPrinter(config);
        const std::string path = WriteFile("blocks" + std::to_string(run++), Pattern(c.size));
        bool returned = false;
        HANDLE h = Run([&] { returned = m_spc->DownloadFile(path.c_str()); });
        ASSERT_TRUE(Finished(h));
        EXPECT_TRUE(returned);
        EXPECT_TRUE(m_panel->Messages().empty()) << ::testing::PrintToString(m_panel->TraceTexts());
        EXPECT_EQ(m_printer->BlockNumbers(), c.blocks);
        EXPECT_EQ(DownloadCommands(*m_printer), (std::vector<int>{SPC_CMD_DETACH, SPC_CMD_DOWNLOAD_COMPLETE}));
        const auto trace = m_panel->Trace();
        EXPECT_TRUE(Has(trace, "Flushed image. Waiting for status from device"));
        EXPECT_TRUE(Has(trace, "File downloaded"));
        EXPECT_FALSE(Has(trace, "Download aborted due to an error"));
        // The final port reset: the printer comes back in run time, found again after 10 s.
        const auto resetAt = m_panel->TimeOf("Please Wait...");
        const auto back = m_panel->WaitForTrace("SPC Class USB Device Detected..Waiting Enumeration", kLong, 2);
        ASSERT_NE(back, 0u);
        EXPECT_GE(back - resetAt, 10000u);
        ASSERT_NE(m_panel->WaitForTrace("Device in Normal Run time mode", kLong, 2), 0u);
        EXPECT_EQ(m_printer->State(), 0);
        std::remove(path.c_str());
    }
}

TEST_F(SpcDeviceTest, ApplicationImageChangesTheReportedVersion)
{
    sim::SimSpcConfig config;
    config.blockSize = 512;
    StartOnPrinter(config);
    auto marker = sim::EncodeImageMarker({sim::ImageAction::Application, "7.77", "2012-02-03"});
    ASSERT_TRUE(marker);
    std::vector<std::uint8_t> image = Pattern(3000);
    std::copy(marker->begin(), marker->end(), image.begin() + 700);
    const std::string path = WriteFile("app", image);
    HANDLE h = Run([&] { m_spc->DownloadFile(path.c_str()); });
    ASSERT_TRUE(Finished(h));
    EXPECT_EQ(m_printer->Firmware().size(), 0u);  // taken into the new image at the reset
    ASSERT_NE(m_panel->WaitForTrace("Device in Normal Run time mode", kLong, 2), 0u);
    EXPECT_EQ(std::string(m_spc->Cache().configurationString), "Pelling R7.77 2012-02-03");
    std::remove(path.c_str());
}

// The same printer moves to its DFU face: a face-switch image brings it back in DFU mode.
TEST_F(SpcDeviceTest, FaceSwitchImageBringsThePrinterBackOnItsDfuFace)
{
    sim::SimSpcConfig config;
    config.blockSize = 512;
    StartOnPrinter(config);
    auto marker = sim::EncodeImageMarker({sim::ImageAction::SwitchSpcToDfu, "", ""});
    ASSERT_TRUE(marker);
    std::vector<std::uint8_t> image = Pattern(1500);
    std::copy(marker->begin(), marker->end(), image.begin() + 100);
    const std::string path = WriteFile("switch", image);
    HANDLE h = Run([&] { m_spc->DownloadFile(path.c_str()); });
    ASSERT_TRUE(Finished(h));
    EXPECT_TRUE(m_panel->Messages().empty());
    platform::usb::WaitForUsbBus();
    auto dfu = sim::AttachedPrinters();
    ASSERT_EQ(dfu.size(), 1u);
    EXPECT_EQ(dfu[0]->Face(), sim::PrinterFace::DfuMode);
    EXPECT_EQ(dfu[0]->Config().model, "pelling");
    EXPECT_TRUE(sim::AttachedSpcPrinters().empty());
    std::remove(path.c_str());
}

TEST_F(SpcDeviceTest, DownloadWhileOneRunsAbortsTheRunningOne)
{
    sim::SimSpcConfig config;
    config.blockSize = 64;
    config.blockDelayMs = 20000;  // the printer takes its time with every block
    StartOnPrinter(config);
    const std::string path = WriteFile("long", Pattern(55 * 20));
    HANDLE first = Run([&] { m_spc->DownloadFile(path.c_str()); });
    ASSERT_TRUE(m_printer->WaitFor([](const sim::SimSpcPrinter& p) { return !p.BlockNumbers().empty(); }, kLong));
    ASSERT_TRUE(m_spc->IsDownloading());

    bool second = false;
    HANDLE h = Run([&] { second = m_spc->DownloadFile(path.c_str()); });
    ASSERT_TRUE(Finished(h));
    EXPECT_FALSE(second) << "it stopped the running download and sent nothing itself";
    ASSERT_TRUE(Finished(first));
    auto texts = m_panel->TraceTexts();
    auto user = std::find(texts.begin(), texts.end(), "Download aborted by the user");
    ASSERT_NE(user, texts.end());
    ASSERT_NE(user + 1, texts.end());
    EXPECT_EQ(*(user + 1), "Download aborted due to an error");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Download in progress"), 2);
    auto commands = DownloadCommands(*m_printer);
    EXPECT_EQ(commands.back(), SPC_CMD_ABORT);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), SPC_CMD_DOWNLOAD_COMPLETE), 0);
    std::remove(path.c_str());
}

// Checks that refuse before anything reaches the download interface.
TEST_F(SpcDeviceTest, RefusedDownloadsSendNothing)
{
    struct Case {
        const char* name;
        std::uint16_t blockSize;
        std::vector<std::uint8_t> stateReport;  // queued before the download, empty: none
        const char* message;
    };
    const Case cases[] = {
        {"state 3", 64, {0, 0, 0, 0, 5, 0, 2, 0xFE, 3, 3, 0}, "Error: Download interface is not in Runtime or Upgrade Idle mode"},
        {"block of 9", 9, {}, "Error: Download interface block size too small for firmware blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::SimSpcConfig config;
        config.blockSize = c.blockSize;
        StartOnPrinter(config);
        if (!c.stateReport.empty()) {
            m_printer->QueueReport(c.stateReport);
            ASSERT_TRUE(m_printer->WaitFor([&](const sim::SimSpcPrinter&) { return m_spc->StateWord() == 3; }, kLong));
        }
        m_printer->ClearWire();
        const std::string path = WriteFile("refused", Pattern(100));
        HANDLE h = Run([&] { m_spc->DownloadFile(path.c_str()); });
        ASSERT_TRUE(Finished(h));
        ASSERT_EQ(m_panel->Messages().size(), 1u);
        EXPECT_EQ(m_panel->Messages()[0].text, c.message);
        EXPECT_TRUE(DownloadCommands(*m_printer).empty());
        EXPECT_TRUE(m_printer->BlockNumbers().empty());
        std::remove(path.c_str());
    }
}

// In Upgrade Idle the download skips detach, waits and reset; a file that cannot be read ends it
// with a message.
TEST_F(SpcDeviceTest, UpgradeIdleSkipsTheDetachAndAnUnreadableFileEndsTheDownload)
{
    sim::SimSpcConfig config;
    config.state = 2;
    StartOnPrinter(config, "Device in Upgrade Idle mode");
    m_printer->ClearWire();
    HANDLE h = Run([&] { m_spc->DownloadFile("no/such/firmware.bin"); });
    ASSERT_TRUE(Finished(h));
    ASSERT_EQ(m_panel->Messages().size(), 1u);
    EXPECT_EQ(m_panel->Messages()[0].text, "Error: Unable to read the firmware file no/such/firmware.bin");
    EXPECT_TRUE(DownloadCommands(*m_printer).empty());
    for (const auto& w : m_printer->Wire()) EXPECT_NE(w.setup.bRequest, 0) << "no command at all";
    EXPECT_FALSE(m_spc->IsDownloading());
}

// Shutdown cancels a block the printer is still taking like any other request: it does not wait
// out the printer's block time (here two minutes of real time).
TEST_F(SpcDeviceTest, ShutdownInTheMiddleOfADownloadJoinsEverything)
{
    sim::SimSpcConfig config;
    config.blockSize = 64;
    config.blockDelayMs = 1200000;
    const auto before = platform::RunningThreadCount();
    StartOnPrinter(config);
    const std::string path = WriteFile("shutdown", Pattern(55 * 10));
    HANDLE h = Run([&] { m_spc->DownloadFile(path.c_str()); });
    ASSERT_TRUE(m_printer->WaitFor([](const sim::SimSpcPrinter& p) { return !p.BlockNumbers().empty(); }, kLong));
    const auto start = std::chrono::steady_clock::now();
    m_spc->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_TRUE(Finished(h));
    EXPECT_EQ(m_printer->BlockNumbers().size(), 1u) << "the block cut short was the only one sent";
    m_panel.reset();
    CloseHandle(h);
    m_workers.clear();
    EXPECT_TRUE(ThreadsBackTo(before));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace spctest

namespace spctest {
namespace {

// The ways a download ends early once blocks go out, from Upgrade Idle (no detach wait first).
TEST_F(SpcDeviceTest, DownloadErrorsEndWithTheirOwnLine)
{
    struct Case {
        const char* name;
        std::function<void(sim::SimSpcConfig&)> fault;
        const char* traced;   // the last line of the download, none when a box says it
        const char* message;  // the box, none when a trace line says it
    };
    const Case cases[] = {
        {"error state with bit 15", [](sim::SimSpcConfig& c) { c.errorAtBlock = 1; c.errorState = 0x8008; },
         "Download aborted due to an error", nullptr},
        {"block never answered", [](sim::SimSpcConfig& c) { c.silentAtBlock = 1; }, "Download aborted due to timeout",
         nullptr},
        {"block write fails", [](sim::SimSpcConfig& c) { c.vanishAtBlock = 1; }, nullptr,
         "Error: Unable to download the firmware block(s)"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::SimSpcConfig config;
        config.blockSize = 64;
        config.state = 2;
        c.fault(config);
        StartOnPrinter(config, "Device in Upgrade Idle mode");
        const std::string path = WriteFile("error" + std::to_string(run++), Pattern(55 * 4));
        // The block time-out is 50 s: the clock runs faster once the printer is found.
        platform::SetTimeScale(200);
        bool returned = false;
        HANDLE h = Run([&] { returned = m_spc->DownloadFile(path.c_str()); });
        const bool finished = Finished(h);
        platform::SetTimeScale(10);
        ASSERT_TRUE(finished);
        EXPECT_FALSE(returned) << "a download that ended early is no success";
        std::vector<std::string> lines{"Download in progress"};
        if (c.traced) lines.push_back(c.traced);
        EXPECT_EQ(OperationLines(m_panel->TraceTexts()), lines);
        EXPECT_EQ(MessageTexts(*m_panel), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        EXPECT_FALSE(m_spc->IsDownloading());
        EXPECT_EQ(DownloadCommands(*m_printer), std::vector<int>{}) << "no Download complete after a failure";
        std::remove(path.c_str());
    }
}

// The state waits of a download from run time and of the detach thread, when the printer never
// gets there. The waits are three minutes long: the clock runs faster for them once the printer
// is found (the fixture's slower scale is for the enumeration, which is done by then).
TEST_F(SpcDeviceTest, StateWaitsThatNeverEndSayWhichStateTheyWaitedFor)
{
    struct Case {
        const char* name;
        std::function<void(sim::SimSpcConfig&)> fault;
        bool detachOnly;  // the detach thread rather than a download
        const char* message;
        std::vector<std::string> lines;  // the upgrade-idle line only once the printer took the detach
    };
    const Case cases[] = {
        {"download, detach refused", [](sim::SimSpcConfig& c) { c.rejectCommand = SPC_CMD_DETACH; }, false,
         "Error: Time out on status WAIT_USB_RESET (0x0001)", {"Flushed image. Waiting for status from device"}},
        {"download, never Upgrade Idle", [](sim::SimSpcConfig& c) { c.stuckAfterDetach = true; }, false,
         "Error: Time out on status UPGRADE_IDLE (0x0002)",
         {"Flushed image. Waiting for status from device", "Please wait for upgrade idle status from device"}},
        {"detach thread, detach refused", [](sim::SimSpcConfig& c) { c.rejectCommand = SPC_CMD_DETACH; }, true,
         "Error: Time out on status WAIT_USB_RESET (0x0001)", {}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::SimSpcConfig config;
        config.blockSize = 64;
        c.fault(config);
        StartOnPrinter(config);
        const std::string path = WriteFile("wait" + std::to_string(run++), Pattern(100));
        platform::SetTimeScale(200);
        bool returned = false;
        HANDLE h = Run([&] { returned = c.detachOnly ? m_spc->Detach() : m_spc->DownloadFile(path.c_str()); });
        const bool finished = Finished(h);
        platform::SetTimeScale(10);
        ASSERT_TRUE(finished);
        EXPECT_EQ(returned, c.detachOnly) << "a download that never began is no success; the detach thread ran";
        EXPECT_EQ(OperationLines(m_panel->TraceTexts()), c.lines);
        ASSERT_EQ(m_panel->Messages().size(), 1u) << ::testing::PrintToString(m_panel->TraceTexts());
        EXPECT_EQ(m_panel->Messages()[0].text, c.message);
        EXPECT_TRUE(m_printer->BlockNumbers().empty());
        EXPECT_FALSE(m_spc->IsDownloading());
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace spctest

namespace spctest {
namespace {

// The workflows' boot trigger: command 1, parameter 0, to interface 2.
constexpr BYTE kBootTrigger = 1;
constexpr BYTE kBootTriggerInterface = 2;

// Detach, download and the boot trigger when a command does not get through (the printer stalls
// it five times, or it is gone) or the printer does not answer as it should; and the detach thread
// when it does. Each ends with its own line or box and nothing that reads as success.
TEST_F(SpcDeviceTest, CommandsEndWithTheirOwnLineOrBox)
{
    enum class Call { Download, Detach, BootTrigger };
    struct Case {
        const char* name;
        std::function<void(sim::SimSpcConfig&)> fault;
        bool unplugFirst;
        Call call;
        bool returns;  // Download and Detach only
        std::vector<std::string> messages;
        std::vector<std::string> lines;
        std::vector<int> commands;  // command bytes that reached the download interface
        std::size_t blocks;
    };
    const auto idle = [](sim::SimSpcConfig& c) { c.state = 2; };
    const std::vector<int> fiveDetach(5, SPC_CMD_DETACH), fiveComplete(5, SPC_CMD_DOWNLOAD_COMPLETE);
    const Case cases[] = {
        {"detach from run time", {}, false, Call::Detach, true, {}, {"Please wait for upgrade idle status from device"},
         {SPC_CMD_DETACH}, 0},
        {"detach in upgrade idle", idle, false, Call::Detach, true, {}, {}, {}, 0},
        {"detach stalled, detach", [](sim::SimSpcConfig& c) { c.stallCommand = SPC_CMD_DETACH; }, false, Call::Detach, false,
         {"Error: SPC Class Request Failed", "Error: Detach Failed"}, {}, fiveDetach, 0},
        {"detach stalled, download", [](sim::SimSpcConfig& c) { c.stallCommand = SPC_CMD_DETACH; }, false, Call::Download,
         false, {"Error: SPC Class Request Failed", "Error: Detach Failed"}, {}, fiveDetach, 0},
        {"download complete stalled",
         [](sim::SimSpcConfig& c) {
             c.state = 2;
             c.stallCommand = SPC_CMD_DOWNLOAD_COMPLETE;
         },
         false, Call::Download, false,
         {"Error: SPC Class Request Failed", "Error: Download complete command failed",
          "Error: Time out waiting for device to come back (SPC)"},
         {"Download in progress"}, fiveComplete, 2},
        // The command went out but the printer refused it: nothing says the file was downloaded, the
        // box says that the printer never asked for its reset.
        {"download complete rejected",
         [](sim::SimSpcConfig& c) {
             c.state = 2;
             c.rejectCommand = SPC_CMD_DOWNLOAD_COMPLETE;
         },
         false, Call::Download, false, {"Error: Time out waiting for device to come back (SPC)"},
         {"Download in progress"}, {SPC_CMD_DOWNLOAD_COMPLETE}, 2},
        {"boot trigger stalled", [](sim::SimSpcConfig& c) { c.stallCommand = kBootTrigger; }, false, Call::BootTrigger, true,
         {"Error: SPC Class Request Failed"}, {}, fiveComplete, 0},
        {"boot trigger, printer gone", {}, true, Call::BootTrigger, true, {"Error: Device Not Present"}, {}, {}, 0},
        {"download, printer gone", {}, true, Call::Download, false, {"Error: Device not found"}, {}, {}, 0},
        {"detach, printer gone", {}, true, Call::Detach, false, {"Error: Device not found"}, {}, {}, 0},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::SimSpcConfig config;
        config.blockSize = 64;
        if (c.fault) c.fault(config);
        StartOnPrinter(config, config.state == 2 ? "Device in Upgrade Idle mode" : "Device in Normal Run time mode");
        if (c.unplugFirst) {
            sim::UnplugSpcPrinter(m_printer);
            ASSERT_NE(m_panel->WaitForTrace("Device Removed", kLong), 0u);
        }
        m_printer->ClearWire();
        const std::string path = WriteFile("command" + std::to_string(run++), Pattern(100));
        bool returned = !c.returns;
        // The waits for a printer that never answers are three minutes long.
        platform::SetTimeScale(200);
        HANDLE h = Run([&] {
            switch (c.call) {
            case Call::Download: returned = m_spc->DownloadFile(path.c_str()); break;
            case Call::Detach: returned = m_spc->Detach(); break;
            case Call::BootTrigger: m_spc->SendFeatureCommand(0, 0, kBootTrigger, kBootTriggerInterface); break;
            }
        });
        const bool finished = Finished(h);
        platform::SetTimeScale(10);
        ASSERT_TRUE(finished);
        if (c.call != Call::BootTrigger) {  // the trigger returns nothing
            EXPECT_EQ(returned, c.returns);
        }
        EXPECT_EQ(MessageTexts(*m_panel), c.messages);
        EXPECT_EQ(OperationLines(m_panel->TraceTexts()), c.lines);
        EXPECT_EQ(DownloadCommands(*m_printer), c.commands);
        EXPECT_EQ(m_printer->BlockNumbers().size(), c.blocks);
        EXPECT_FALSE(m_spc->IsDownloading());
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace spctest
