// Scripts that choose printers with `select` and keep a record with --result-json: KESTRUN runs as
// a process, headless, against simulated printers, bounded by the helper's kill time-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "platform/win/sha256.h"
#include "tests/host/process_helper.h"
#include "tests/tools/json_value.h"

namespace {
using namespace kestrun_test;

constexpr const char* kAdvanced = "menu options-advanced\ntype password harbour?74\npress ok\ntimeout 60\n";
constexpr const char* kSerial1 = "SIMPort_#0001.Hub_#0001";
constexpr const char* kSerial2 = "SIMPort_#0002.Hub_#0001";
constexpr const char* kSerial3 = "SIMPort_#0003.Hub_#0001";

class ScriptedRun : public ::testing::Test {
protected:
    void SetUp() override { home = MakeTempFolder(); }
    void TearDown() override { std::system(("rm -rf '" + home + "'").c_str()); }

    struct Outcome {
        int status;
        std::string err, out;
    };
    Outcome Run(const std::string& sim, const std::string& script)
    {
        std::ofstream(home + "/steps.kscript") << script;
        Child c = Start(BinDir() + "/KESTRUN", BinDir(), home,
                        {"--headless", "--trace-stdout", "--time-scale", "50", "--sim", sim, "--script",
                         home + "/steps.kscript", "--result-json", ResultPath()},
                        "run");
        const int status = Finish(c);
        return {status, ReadFile(c.stderrPath), ReadFile(c.stdoutPath)};
    }
    std::string ResultPath() const { return home + "/result.json"; }
    jsontest::Value Result() const { return jsontest::Parser(ReadFile(ResultPath())).Parse(); }
    static std::string Firmware() { return std::filesystem::absolute(BinDir() + "/firmware/SamplePellingApp.dfu").lexically_normal(); }
    static std::string SelectFirmware()
    {
        return "file " + Firmware() + "\npress select-firmware\nwait Selected file: SamplePellingApp.dfu\n";
    }

    std::string home;
};

void ExpectTimes(const jsontest::Value& entry)
{
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    const std::string start = entry["start"].s, end = entry["end"].s;
    EXPECT_TRUE(std::regex_match(start, iso)) << start;
    EXPECT_TRUE(std::regex_match(end, iso)) << end;
    EXPECT_LE(start, end);
}

struct State {
    const char* face;
    const char* image;
    std::string versions;
};

void ExpectState(const jsontest::Value& v, const State& s)
{
    ASSERT_EQ(v.kind, jsontest::Value::Object);
    EXPECT_EQ(v["face"].s, s.face);
    EXPECT_EQ(v["image"].s, s.image);
    EXPECT_EQ(v["versions"].s, s.versions);
}

void ExpectPrinter(const jsontest::Value& p, const char* pid, const char* serial)
{
    ASSERT_EQ(p.kind, jsontest::Value::Object);
    EXPECT_EQ(p["model"].s, "pelling");
    EXPECT_EQ(p["vid"].s, "0x3e2a");
    EXPECT_EQ(p["pid"].s, pid);
    EXPECT_EQ(p["serial"].s, serial);
    EXPECT_EQ(p["path"].s.rfind("\\\\?\\usb#vid_3e2a&pid_", 0), 0u) << p["path"].s;
}

// Each kind of selection picks its rows as a click would; the DFU commands that act on every
// selected printer (detach, then a port reset, which takes a detached printer into DFU mode) show
// which ones it picked.
TEST_F(ScriptedRun, SelectPicksRowsBySerialNumberRowAndAll)
{
    // Detach cycles the port of a printer on its run-time face, which comes back in DFU mode.
    // unplug and replug end once the panel has the change, so the rows are known at each select.
    const Outcome run = Run("dfu:model=pelling,mode=runtime,count=3",
                            std::string(kAdvanced) +
                                // The second printer by its serial number.
                                "select serial=" + kSerial2 + "\npress detach\nwait Detaching Device\n" +
                                "expect-printer 2 face=dfu image=bsp\n"
                                "expect-printer 1 face=dfu image=app\nexpect-printer 3 face=dfu image=app\n"
                                // With the second printer out, row 2 is the third printer.
                                "unplug 2\nselect 2\npress detach\nwait Detaching Device\n"
                                "expect-printer 3 face=dfu image=bsp\nexpect-printer 1 face=dfu image=app\n"
                                // Every row, though one was selected before.
                                "unplug 3\nreplug all\nselect 1\nselect all\npress usb-reset-port\n"
                                "wait Resetting Device\nwait Resetting Device\nwait Resetting Device\n"
                                "quit\n");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    std::vector<std::string> acted;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Detaching Device ", 0) == 0 || line.rfind("Resetting Device ", 0) == 0) acted.push_back(line);
    ASSERT_EQ(acted.size(), 5u) << run.out;
    EXPECT_NE(acted[0], acted[1]);
    EXPECT_EQ(acted[0].rfind("Detaching Device ", 0), 0u);
    EXPECT_EQ(acted[1].rfind("Detaching Device ", 0), 0u);
    // select all: the three printers, each once.
    const std::set<std::string> reset(acted.begin() + 2, acted.end());
    EXPECT_EQ(reset.size(), 3u) << run.out;
}

// A selection that matches nothing fails its step, naming what was asked and what the list holds.
TEST_F(ScriptedRun, SelectMatchingNoRowFailsTheStep)
{
    const struct {
        const char* step;
        const char* asked;
    } cases[] = {
        {"select serial=P4711", "select serial=P4711 matches no row of the device list, which holds 2 rows: 1 \""},
        {"select 3", "select 3 matches no row of the device list, which holds 2 rows: 1 \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const Outcome run = Run("dfu:model=pelling,count=2", std::string("timeout 60\n") + c.step + "\nquit\n");
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(std::string("KESTRUN script: line 2: ") + c.asked), std::string::npos) << run.err;
        for (const char* serial : {kSerial1, kSerial2})
            EXPECT_NE(run.err.find(std::string("(DFU, serial ") + serial + ")"), std::string::npos) << run.err;
        // Nothing ran: the record is an empty array, written whole.
        EXPECT_EQ(Result().size(), 0u);
    }
}

// A download that succeeded: the printer as it was (DFU mode, BSP running) and as it is after
// (the new application on its DFU run-time face), the file and its digest.
TEST_F(ScriptedRun, ResultRecordsASuccessfulDownload)
{
    const Outcome run = Run("dfu:model=pelling,mode=dfu",
                            std::string(kAdvanced) + SelectFirmware() + "select serial=" + kSerial1 + "\n" +
                                "press download\nwait Download completed successfully...\n"
                                "wait Run recorded: download ok\n"
                                "expect-printer 1 face=dfu image=app\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const jsontest::Value r = Result();
    ASSERT_EQ(r.size(), 1u) << ReadFile(ResultPath());
    const jsontest::Value& e = r[0];
    EXPECT_EQ(e["run"].s, "download");
    ExpectPrinter(e["printer"], "0x0304", kSerial1);
    ExpectState(e["before"], {"dfu", "bsp", "Pelling DFU v10"});
    ExpectState(e["after"], {"dfu-runtime", "app", e["after"]["versions"].s});
    EXPECT_EQ(e["after"]["versions"].s.rfind("Pelling RUN v", 0), 0u) << e["after"]["versions"].s;
    EXPECT_EQ(e["file"].s, Firmware());
    EXPECT_EQ(e["sha256"].s, platform::Sha256HexOfFile(Firmware()).value_or("?"));
    EXPECT_EQ(e["result"].s, "ok");
    EXPECT_EQ(e["message"].s, "Download completed successfully...");
    ExpectTimes(e);

    // The update history names the printer by its serial number too.
    const std::string history = ReadFile(home + "/KESTRUN/history.jsonl");
    EXPECT_NE(history.find(std::string("\"serial\":\"") + kSerial1 + "\""), std::string::npos) << history;
}

// A printer that drops off the bus during the download (64-byte blocks: the sample image takes
// five): the run failed, with the engine's words, and the printer is not there after it.
TEST_F(ScriptedRun, ResultRecordsAFailedDownload)
{
    const Outcome run = Run("dfu:model=pelling,mode=dfu,transfer=64,vanish=2",
                            std::string(kAdvanced) + SelectFirmware() +
                                "press download\nwait start downloading\nwait Run recorded: download failed\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const jsontest::Value r = Result();
    ASSERT_EQ(r.size(), 1u) << ReadFile(ResultPath());
    const jsontest::Value& e = r[0];
    EXPECT_EQ(e["run"].s, "download");
    ExpectPrinter(e["printer"], "0x0304", kSerial1);
    ExpectState(e["before"], {"dfu", "bsp", "Pelling DFU v10"});
    EXPECT_EQ(e["after"].kind, jsontest::Value::Null);
    EXPECT_EQ(e["result"].s, "failed");
    EXPECT_EQ(e["message"].s.rfind("Failed to download block", 0), 0u) << e["message"].s;
    EXPECT_EQ(e["sha256"].s, platform::Sha256HexOfFile(Firmware()).value_or("?"));
    ExpectTimes(e);
}

// A workflow turned away before it did anything, then a script that fails while a download runs:
// the file holds the refusal and the download, cancelled by the end of the program.
TEST_F(ScriptedRun, ResultKeepsARefusalAndARunCutShortByAFailedStep)
{
    // Every block keeps the printer busy for a minute (scaled): the download is still going when
    // the script fails. Full Upgrade is a button of the normal layout.
    const Outcome run = Run("dfu:model=pelling,mode=dfu,transfer=64,busy=1,poll=60000",
                            "timeout 60\npress full-upgrade\nwait Run recorded: full-upgrade refused\n" +
                                std::string(kAdvanced) + SelectFirmware() +
                                "press download\nwait start downloading\nexpect a line that never comes\n");
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("no trace line so far contains \"a line that never comes\""), std::string::npos) << run.err;
    const jsontest::Value r = Result();
    ASSERT_EQ(r.size(), 2u) << ReadFile(ResultPath());

    const jsontest::Value& refused = r[0];
    EXPECT_EQ(refused["run"].s, "full-upgrade");
    ExpectPrinter(refused["printer"], "0x0304", kSerial1);
    ExpectState(refused["before"], {"dfu", "bsp", "Pelling DFU v10"});
    ExpectState(refused["after"], {"dfu", "bsp", "Pelling DFU v10"});
    EXPECT_EQ(refused["file"].kind, jsontest::Value::Null);
    EXPECT_EQ(refused["sha256"].kind, jsontest::Value::Null);
    EXPECT_EQ(refused["result"].s, "refused");
    EXPECT_EQ(refused["message"].s, "Error: Please select a valid Firmware file before starting download.");
    ExpectTimes(refused);

    const jsontest::Value& cut = r[1];
    EXPECT_EQ(cut["run"].s, "download");
    ExpectPrinter(cut["printer"], "0x0304", kSerial1);
    EXPECT_EQ(cut["result"].s, "cancelled");
    EXPECT_EQ(cut["file"].s, Firmware());
    EXPECT_NE(cut["message"].s.find("start downloading"), std::string::npos) << cut["message"].s;
    ExpectTimes(cut);
    EXPECT_LE(refused["end"].s, cut["start"].s);
}

// A record that cannot be kept ends start-up as a bad command line does, before any step runs.
TEST_F(ScriptedRun, UnwritableResultFileEndsStartUp)
{
    std::ofstream(home + "/steps.kscript") << "note must not run\nquit\n";
    Child c = Start(BinDir() + "/KESTRUN", BinDir(), home,
                    {"--headless", "--trace-stdout", "--script", home + "/steps.kscript", "--result-json",
                     home + "/no-such-folder/result.json"},
                    "run");
    EXPECT_EQ(Finish(c), 2);
    EXPECT_NE(ReadFile(c.stderrPath).find("KESTRUN: --result-json " + home + "/no-such-folder/result.json: the file cannot be written"),
              std::string::npos)
        << ReadFile(c.stderrPath);
    EXPECT_EQ(ReadFile(c.stdoutPath).find("must not run"), std::string::npos);
}

}  // namespace
