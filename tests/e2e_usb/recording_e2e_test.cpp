// A session recorded in the field and replayed in the lab: KESTRUN and kestrun-dfu record what a
// printer answered through the libusb back end (a simulated printer behind emulated usbfs), and
// the same scenario then runs on the recording alone (--no-usb --sim replay:FILE). A host that
// asks otherwise gets the divergence line; a damaged recording is refused at load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "child.h"
#include "platform/usb/recording_format.h"
#include "platform/usb/usbfs_emulation.h"
#include "platform/win/clock.h"
#include "sim/dfu/sim_attach.h"
#include "sim/spc/sim_spc_attach.h"

namespace {

using platform::usb::RecordedKind;

class RecordingE2e : public ::testing::Test {
protected:
    static constexpr int kTimeScale = 50;
    // The printer back on its run-time face, its row in the device list.
    static constexpr const char* kRunTimeListed =
        "expect-text device-combo Pelling RUN vPEL APP 5.10 is functional (\\Device\\USBPDO-2)\n";
    void SetUp() override
    {
        std::string why;
        if (!platform::usb::UsbfsEmulation::Available(why))
            GTEST_SKIP() << "no emulated USB: " << why;
        // The printers here keep the children's clock: a printer that takes 10 s to restart must
        // not outlast a host that waits 10 s for it.
        platform::SetTimeScale(kTimeScale);
        m_emulation = std::make_unique<platform::usb::UsbfsEmulation>();
        platform::usb::UsbHost::Instance().SetListener(m_emulation.get());
        m_folder = m_emulation->Root() + "-child";
        std::filesystem::create_directories(m_folder);
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all);
    }
    void TearDown() override
    {
        if (!m_emulation)
            return;
        UnplugAll();
        platform::usb::UsbHost::Instance().SetListener(nullptr);
        m_emulation.reset();
        std::filesystem::remove_all(m_folder);
        platform::SetTimeScale(1);
    }
    static void UnplugAll()
    {
        sim::UnplugAllPrinters();
        sim::UnplugAllSpcPrinters();
        platform::usb::UsbHost::Instance().WaitIdle();
    }
    static constexpr const char* kUpdated = "***Printer Successfully updated.***";
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    std::string Script(const std::string& name, const std::string& steps)
    {
        std::ofstream(Path(name)) << steps;
        return Path(name);
    }
    static std::string Firmware(const std::string& name)
    {
        return (std::filesystem::current_path() / "firmware" / name).string();
    }
    usbe2e::Result Kestrun(const std::string& script, std::vector<std::string> extra)
    {
        std::vector<std::string> args{"--headless", "--trace-stdout", "--time-scale", std::to_string(kTimeScale),
                                      "--script", script};
        args.insert(args.end(), extra.begin(), extra.end());
        return usbe2e::Run("KESTRUN", args, m_folder, 150);
    }
    // DOWNLOAD of 'file' from the Advanced layout, waiting for 'end', then for the printer to be
    // listed again ('then'): a replay holds the host to what it recorded, so the scenario must
    // not end while a device is half enumerated.
    std::string DownloadScript(const std::string& name, const std::string& file, const std::string& end,
                               const std::string& then = kRunTimeListed)
    {
        return Script(name, "menu 32893\ntype 10257 harbour?74\npress 1\ntimeout 90\nfile " + Firmware(file) +
                                "\npress 10246\nwait Selected file: " + file +
                                "\npress 10201\nwait start downloading\nwait " + end + "\n" +
                                    then + "quit\n");
    }
    // Full Upgrade of the file at 'path' from the Normal layout on a printer in SPC run time,
    // waiting for 'end'.
    std::string FullUpgradeScript(const std::string& name, const std::string& path, const std::string& end,
                                  const std::string& then = "")
    {
        return Script(name, "timeout 90\nwait Device in Normal Run time mode\nfile " + path +
                                "\npress select-firmware\nwait Selected file: " +
                                std::filesystem::path(path).filename().string() +
                                "\npress full-upgrade\nwait Pelling printer detected...\nwait " + end + "\n" + then +
                                "quit\n");
    }
    static platform::usb::UsbRecording Load(const std::string& path)
    {
        platform::usb::UsbRecording r;
        std::string error;
        EXPECT_TRUE(platform::usb::LoadRecording(path, r, error)) << error;
        return r;
    }
    static std::vector<std::uint16_t> Faces(const platform::usb::UsbRecording& r)
    {
        std::vector<std::uint16_t> pids;
        for (const auto& e : r.events)
            if (e.kind == RecordedKind::Arrived) {
                EXPECT_EQ(e.printer, 1u) << "one printer, however often it enumerated";
                pids.push_back(e.productId);
            }
        return pids;
    }

    // Whether any answer holds 'text' as a string descriptor spells it (UTF-16LE).
    static bool HoldsText(const platform::usb::UsbRecording& r, const std::string& text)
    {
        std::vector<std::uint8_t> wide;
        for (char c : text)
            wide.insert(wide.end(), {static_cast<std::uint8_t>(c), 0});
        for (const auto& e : r.events)
            if (std::search(e.in.begin(), e.in.end(), wide.begin(), wide.end()) != e.in.end())
                return true;
        return false;
    }

    std::unique_ptr<platform::usb::UsbfsEmulation> m_emulation;
    std::string m_folder;
};

sim::SimDfuConfig Pelling()
{
    sim::SimDfuConfig c;
    sim::MakeModelConfig("pelling", c);
    c.face = sim::PrinterFace::DfuMode;
    return c;
}

TEST_F(RecordingE2e, ADownloadRecordedThroughLibusbReplaysAndAChangedHostDiverges)
{
    const auto printer = sim::PlugPrinter(Pelling());
    const std::string recording = Path("download.json");
    const auto recorded = Kestrun(DownloadScript("download.kscript", "SamplePellingApp.dfu",
                                                 "Download completed successfully..."),
                                  {"--record", recording});
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    // The printer reset into its run-time face: two devices of one printer, the download between.
    const auto r = Load(recording);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.program, "KESTRUN");
    EXPECT_EQ(Faces(r), (std::vector<std::uint16_t>{printer->Config().dfuProductId, printer->Config().runtimeProductId}));
    std::size_t blocks = 0;
    for (const auto& e : r.events)
        blocks += e.kind == RecordedKind::Control && e.setup.bmRequestType == 0x21 && e.setup.bRequest == 1;
    EXPECT_GT(blocks, 1u);
    UnplugAll();

    // The same scenario on the recording alone passes, on the file as recorded and redacted.
    const std::string redacted = Path("redacted.json");
    const auto redact = usbe2e::Run("kestrun-dfu", {"recording", "redact", recording, redacted}, m_folder, 60);
    ASSERT_EQ(redact.status, 0) << redact.err;
    EXPECT_TRUE(Load(redacted).redacted);
    // The printer's serial number ("SIMPort_#...") was read as a string descriptor; redacted, it is gone.
    EXPECT_TRUE(HoldsText(Load(recording), "SIMPort"));
    EXPECT_FALSE(HoldsText(Load(redacted), "SIMPort"));
    for (const auto& file : {recording, redacted}) {
        SCOPED_TRACE(file);
        const auto replayed = Kestrun(DownloadScript("replay.kscript", "SamplePellingApp.dfu",
                                                     "Download completed successfully..."),
                                      {"--no-usb", "--sim", "replay:" + file});
        EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
        EXPECT_EQ(replayed.err.find("replay:"), std::string::npos) << replayed.err;
        EXPECT_EQ(replayed.out.find("Error in Download!"), std::string::npos) << replayed.out;
    }

    // Another image: the first block that differs fails the replay, and with it the download.
    const auto other = Kestrun(DownloadScript("other.kscript", "SamplePellingAppV1.dfu", "Error in Download!", ""),
                               {"--no-usb", "--sim", "replay:" + recording});
    EXPECT_EQ(other.status, 0) << other.out << other.err;
    EXPECT_EQ(other.out.find("Download completed successfully..."), std::string::npos) << other.out;
    const auto line = other.err.find("replay: request ");
    ASSERT_NE(line, std::string::npos) << other.err;
    EXPECT_NE(other.err.find(" differs: recorded control 21 01 ", line), std::string::npos) << other.err;
    EXPECT_NE(other.err.find("; the printer stalls from now on\n", line), std::string::npos) << other.err;
}

TEST_F(RecordingE2e, KestrunDfuRecordsAndAScriptedExtraRequestDiverges)
{
    sim::PlugPrinter(Pelling());
    const std::string recording = Path("dfu.json");
    const std::string firmware = Firmware("SamplePellingApp.dfu");
    // "wait" and "list": the session ends with the printer's next face enumerated and read, the
    // same in every run.
    const auto recorded =
        usbe2e::Run("kestrun-dfu", {"--record", recording, "download", firmware, "wait", "list"}, m_folder, 90);
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    EXPECT_EQ(Load(recording).program, "kestrun-dfu");
    UnplugAll();

    const struct {
        std::vector<std::string> commands;
        bool diverges;
    } cases[] = {
        {{"download", firmware, "wait", "list"}, false},
        {{"state", "download", firmware, "wait", "list"}, true},  // a request the printer never had
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--no-usb", "--sim", "replay:" + recording};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        const auto r = usbe2e::Run("kestrun-dfu", args, m_folder, 90);
        EXPECT_EQ(r.status, c.diverges ? 1 : 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("replay: request ") != std::string::npos, c.diverges) << r.err;
    }
}

TEST_F(RecordingE2e, ARecordingCutShortOrDamagedIsRefusedAtLoad)
{
    sim::PlugPrinter(Pelling());
    const std::string recording = Path("list.json");
    ASSERT_EQ(usbe2e::Run("kestrun-dfu", {"--record", recording, "list"}, m_folder, 60).status, 0);
    UnplugAll();
    std::ifstream in(recording);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(Path("cut.json")) << text.substr(0, text.size() / 2);
    std::string damaged = text;
    damaged.replace(damaged.find("\"event\":\"control\""), 17, "\"event\":\"contrl\"");
    std::ofstream(Path("damaged.json")) << damaged;
    const struct {
        std::string program, file, reason;
    } cases[] = {
        {"kestrun-dfu", "cut.json", "the document ends early (the file is cut short)"},
        {"kestrun-dfu", "damaged.json", "unknown event \"contrl\""},
        {"KESTRUN", "cut.json", "the document ends early (the file is cut short)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.file);
        std::vector<std::string> args{"--no-usb", "--sim", "replay:" + Path(c.file)};
        if (c.program == "KESTRUN")
            args.insert(args.begin(), "--headless");
        else
            args.push_back("list");
        const auto r = usbe2e::Run(c.program, args, m_folder, 60);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(Path(c.file) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

sim::SimSpcConfig SpcPelling()
{
    sim::SimSpcConfig c;
    sim::SimDfuConfig images;
    sim::MakeModelConfig("pelling", images);
    static_cast<sim::PrinterImages&>(c) = images;
    return c;
}

// One file across four devices of one printer: the SPC run-time face, the SPC face again in
// upgrade idle after the detach (the printer restarts by itself), the DFU BSP face after the
// switch image, and the run-time face after the download. The SPC face lives by the clock (the
// printer restarts by itself after a detach, the host polls on a timer and waits for a quiet
// settle before reading the printer afresh), so its replay keeps the recorded delays.
TEST_F(RecordingE2e, AFullUpgradeFromSpcRunTimeRecordedAcrossFacesReplaysAndAnotherImageDiverges)
{
    const auto printer = sim::PlugSpcPrinter(SpcPelling());
    const std::string recording = Path("full.json");
    const std::string listed =
        "expect-text device-combo Pelling RUN vPEL APP 5.10 is functional (\\Device\\USBPDO-10)\n";
    const auto recorded = Kestrun(FullUpgradeScript("full.kscript", Firmware("SamplePellingApp.dfu"), kUpdated, listed),
                                  {"--record", recording});
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    const auto r = Load(recording);
    EXPECT_TRUE(r.complete);
    sim::SimDfuConfig model;
    sim::MakeModelConfig("pelling", model);
    EXPECT_EQ(Faces(r), (std::vector<std::uint16_t>{printer->Config().productId, printer->Config().productId,
                                                    model.dfuProductId, model.runtimeProductId}));
    std::size_t spcBlocks = 0, dfuBlocks = 0;
    for (const auto& e : r.events) {
        spcBlocks += e.kind == RecordedKind::Bulk && e.device == 2 && !(e.endpoint & 0x80);
        dfuBlocks += e.kind == RecordedKind::Control && e.device == 3 && e.setup.bmRequestType == 0x21 &&
                     e.setup.bRequest == 1;
    }
    EXPECT_GT(spcBlocks, 0u) << "the switch image went to the SPC face in upgrade idle";
    EXPECT_GT(dfuBlocks, 1u) << "the application went to the DFU face";
    UnplugAll();

    const std::string redacted = Path("full-redacted.json");
    ASSERT_EQ(usbe2e::Run("kestrun-dfu", {"recording", "redact", recording, redacted}, m_folder, 60).status, 0);
    for (const auto& file : {recording, redacted}) {
        SCOPED_TRACE(file);
        const auto replayed = Kestrun(FullUpgradeScript("replay.kscript", Firmware("SamplePellingApp.dfu"), kUpdated, listed),
                                      {"--no-usb", "--sim", "replay:" + file + ",timing=1"});
        EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
        EXPECT_EQ(replayed.err.find("replay:"), std::string::npos) << replayed.err;
    }

    // The same application with one byte changed (a valid file of its own): the upgrade goes the
    // same way up to the block that carries the byte, which diverges, and the upgrade fails.
    const std::string changed = Path("OtherPellingApp.dfu");
    {
        std::ifstream in(Firmware("SamplePellingApp.bin"), std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(image.size(), 200u);
        image[200] = static_cast<char>(image[200] ^ 0xFF);
        std::ofstream(changed, std::ios::binary) << image;
    }
    ASSERT_EQ(usbe2e::Run("kestrun-fw", {"add-suffix", changed, "--vid", "0xffff", "--pid", "0xffff", "--bcd", "0xffff"},
                          m_folder, 60)
                  .status,
              0);
    const auto other = Kestrun(FullUpgradeScript("other.kscript", changed, "Starting download: " + changed, "expect-lamp off\n"),
                               {"--no-usb", "--sim", "replay:" + recording + ",timing=1"});
    EXPECT_EQ(other.status, 0) << other.out << other.err;
    EXPECT_EQ(other.out.find(kUpdated), std::string::npos) << other.out;
    const auto line = other.err.find("replay: request ");
    ASSERT_NE(line, std::string::npos) << other.err;
    EXPECT_NE(other.err.find(" differs: recorded control 21 01 ", line), std::string::npos) << other.err;
    EXPECT_NE(other.err.find("came the same request with other data", line), std::string::npos) << other.err;
}

}  // namespace
