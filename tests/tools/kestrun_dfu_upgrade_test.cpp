// kestrun-dfu upgrade and versions as a fleet script runs them: the tool as a child process over
// simulated printers on either face, kept in store files so the printer's images after the run
// are read from the printer itself, not from what the tool says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/win/sha256.h"
#include "tests/tools/json_value.h"
#include "tests/tools/tool_child.h"
#include "tests/workflows/test_files.h"

namespace {

// The tool's own support images and the sample applications live in the bin folder's firmware
// folder, the tool's host folder.
const std::string kPelling = "firmware/SamplePellingApp.dfu";
const std::string kPellingV1 = "firmware/SamplePellingAppV1.dfu";
const std::string kTarrow = "firmware/SampleTarrowApp.sha";
constexpr int kLimitSeconds = 120;  // every upgrade below takes a few seconds at time scale 50

class KestrunDfuUpgrade : public testfiles::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        state = Path("state");
        std::filesystem::create_directories(state);
    }
    // The printer is kept in store file NAME.sim: its state after the run is read from there.
    tooltest::Result Dfu(const std::string& sim, std::vector<std::string> args, const std::string& tag = "run")
    {
        args.insert(args.begin(), {"--no-usb", "--time-scale", "50", "--json", "--sim", sim});
        return tooltest::Run("kestrun-dfu", args, state, tag, kLimitSeconds);
    }
    std::string Store(const std::string& name) const { return Path(name + ".sim"); }
    // The stored printer's keys ("face" is the kind it shows: dfu or spc).
    std::map<std::string, std::string> Printer(const std::string& name) const
    {
        std::ifstream in(Store(name));
        std::string line;
        std::getline(in, line);
        std::map<std::string, std::string> keys;
        const auto colon = line.find(':');
        if (colon == std::string::npos) return keys;
        keys["face"] = line.substr(0, colon);
        std::stringstream rest(line.substr(colon + 1));
        for (std::string kv; std::getline(rest, kv, ',');) {
            const auto eq = kv.find('=');
            if (eq != std::string::npos) keys[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        return keys;
    }
    static jsontest::Value Command(const tooltest::Result& r)
    {
        const jsontest::Value all = jsontest::Parse(r.out);
        EXPECT_EQ(all.size(), 1u) << r.out;
        return all[0];
    }
    std::vector<jsontest::Value> History() const
    {
        std::ifstream in(state + "/KESTRUN/history.jsonl");
        std::vector<jsontest::Value> lines;
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) lines.push_back(jsontest::Parse(l));
        return lines;
    }
    static std::string Absolute(const std::string& file) { return std::filesystem::absolute(file).lexically_normal().string(); }
    std::string state;
};

// A Pelling on its SPC face in run time: detached, switched to DFU, the application sent; the
// record holds the printer before and after with the versions read from them, the file and its
// digest, and the run is in the history beside the download it made.
TEST_F(KestrunDfuUpgrade, PellingFromSpcRunTime)
{
    const auto r = Dfu("spc:model=pelling,serial=P1,store=" + Store("p1"), {"upgrade", kPelling});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto c = Command(r);
    EXPECT_EQ(c["command"].s, "upgrade");
    EXPECT_EQ(c["run"].s, "full-upgrade");
    EXPECT_EQ(c["result"].s, "ok") << c["message"].s;
    EXPECT_EQ(c["printer"]["model"].s, "pelling");
    EXPECT_EQ(c["printer"]["serial"].s, "P1");
    EXPECT_EQ(c["before"]["face"].s, "spc");
    EXPECT_EQ(c["before"]["image"].s, "app");
    EXPECT_EQ(c["before"]["app"].s, "2.10");
    EXPECT_EQ(c["after"]["image"].s, "app");
    EXPECT_EQ(c["after"]["app"].s, "PEL APP 5.10");
    EXPECT_EQ(c["after"]["bsp"].kind, jsontest::Value::Null);  // not shown while the application runs
    EXPECT_EQ(c["file"].s, Absolute(kPelling));
    EXPECT_EQ(c["sha256"].s, platform::Sha256HexOfFile(kPelling));
    EXPECT_EQ(c["question"].kind, jsontest::Value::Null);
    EXPECT_FALSE(c["start"].s.empty());
    EXPECT_FALSE(c["end"].s.empty());
    // The printer itself runs the new application.
    EXPECT_EQ(Printer("p1")["app"], "PEL APP 5.10");
    // The workflow's steps are the progress, on standard error.
    EXPECT_NE(r.err.find("Transitioning printer to SDFU mode..."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("***Printer Successfully updated.***"), std::string::npos) << r.err;
    const auto history = History();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history.back()["kind"].s, "workflow");
    EXPECT_EQ(history.back()["run"].s, "full-upgrade");
    EXPECT_EQ(history.back()["result"].s, "ok");
    EXPECT_EQ(history.back()["serial"].s, "P1");
    EXPECT_EQ(history.back()["sha256"].s, c["sha256"].s);
}

// A Tarrow in SPC run time with an old BSP: the Boot/BSP alert answered yes brings boot loader and
// BSP up to date before the application; answered no (the default, or --no) nothing changes and
// the result names the question.
TEST_F(KestrunDfuUpgrade, TarrowWithAnOldBspFollowsTheAnswerToTheAlert)
{
    const auto yes = Dfu("spc:model=tarrow,key=1,store=" + Store("yes"), {"--yes", "upgrade", kTarrow}, "yes");
    ASSERT_EQ(yes.status, 0) << yes.err << yes.out;
    EXPECT_EQ(Command(yes)["result"].s, "ok");
    EXPECT_EQ(Command(yes)["after"]["app"].s, "TRW APP 3.02");
    auto printer = Printer("yes");
    EXPECT_EQ(printer["app"], "TRW APP 3.02");
    EXPECT_EQ(printer["boot"], "10");
    EXPECT_EQ(printer["bsp"], "10");

    for (const std::vector<std::string>& answer : {std::vector<std::string>{}, std::vector<std::string>{"--no"}}) {
        SCOPED_TRACE(answer.empty() ? "default" : "--no");
        const std::string name = answer.empty() ? "default" : "no";
        auto args = answer;
        args.insert(args.end(), {"upgrade", kTarrow});
        const auto no = Dfu("spc:model=tarrow,key=1,store=" + Store(name), args, name);
        EXPECT_EQ(no.status, 5) << no.err << no.out;
        const auto c = Command(no);
        EXPECT_EQ(c["result"].s, "refused");
        EXPECT_NE(c["question"].s.find("The UPGRADE KEY and USB SIDE PORT connectivity will be needed"), std::string::npos)
            << no.out;
        EXPECT_NE(no.err.find("upgrade refused"), std::string::npos) << no.err;
        printer = Printer(name);
        EXPECT_EQ(printer["app"], "1.20");
        EXPECT_EQ(printer["boot"], "01");
        EXPECT_EQ(printer["bsp"], "08");
    }
}

// Download Application Only on a Tarrow in DFU mode with a current BSP, and a Pelling V1 file with
// the user settings erased first: each printer ends on the file's application.
TEST_F(KestrunDfuUpgrade, AppOnlyAndTheUserSettingsErase)
{
    const auto appOnly = Dfu("dfu:model=tarrow,bsp=10,store=" + Store("tarrow"), {"--app-only", "upgrade", kTarrow}, "app");
    ASSERT_EQ(appOnly.status, 0) << appOnly.err << appOnly.out;
    EXPECT_EQ(Command(appOnly)["run"].s, "download-app-only");
    EXPECT_EQ(Command(appOnly)["before"]["face"].s, "dfu");
    EXPECT_EQ(Command(appOnly)["before"]["bsp"].s, "v10");
    EXPECT_EQ(Printer("tarrow")["app"], "TRW APP 3.02");
    EXPECT_EQ(Printer("tarrow")["bsp"], "10");
    EXPECT_EQ(appOnly.err.find("Checking printer version of BOOT/BSP images"), std::string::npos) << appOnly.err;

    const auto erase = Dfu("dfu:model=pelling,store=" + Store("pelling"), {"--erase-user-settings", "upgrade", kPellingV1}, "erase");
    ASSERT_EQ(erase.status, 0) << erase.err << erase.out;
    EXPECT_EQ(Command(erase)["result"].s, "ok");
    EXPECT_EQ(Printer("pelling")["userset"], "erased");
    EXPECT_EQ(Printer("pelling")["app"], "PEL APP 4.20");
    EXPECT_NE(erase.err.find("Erase User Settings is checked..."), std::string::npos) << erase.err;
}

// What stops an upgrade before the printer changes, and what stops one midway: each has its exit
// status and says why; nothing hangs.
TEST_F(KestrunDfuUpgrade, RefusalsAndFailuresHaveTheirOwnStatus)
{
    std::filesystem::create_directory(Path("folder.dfu"));
    const struct {
        std::string sim;
        std::string stored;  // the store file's name: the printer's application afterwards is checked
        std::vector<std::string> args;
        int status;
        std::string result, says, app;
    } cases[] = {
        {"spc:model=pelling", "mismatch", {"upgrade", kTarrow}, 5, "refused", "File type/printer mismatch", "2.10"},
        {"dfu:model=pelling", "apponly", {"--app-only", "upgrade", kPelling}, 5, "refused",
         "do not support Application only upgrades", "2.10"},
        {"spc:model=pelling,vanish=0", "", {"upgrade", kPelling}, 1, "failed", "", ""},
        {"dfu:model=pelling,vanish=0", "", {"upgrade", kPelling}, 1, "failed", "Failed to download block (0)", ""},
        {"spc:model=pelling", "", {"upgrade", Path("folder.dfu")}, 3, "failed", "it is a folder, not a file", ""},
        {"dfu:mode=boot", "", {"upgrade", Path("none.dfu")}, 3, "failed", "no such file", ""},
        {"", "", {"upgrade", kPelling}, 4, "failed", "no printer present", ""},
        {"dfu:model=pelling,serial=A", "", {"--serial", "B", "upgrade", kPelling}, 4, "failed",
         "no printer matches (--serial B) (1 present)", ""},
        {"dfu:model=pelling;dfu:model=venmoor", "", {"upgrade", kPelling}, 2, "failed", "2 printers match: choose one", ""},
        {"spc:model=pelling;dfu:model=venmoor,serial=V", "", {"--serial", "V", "upgrade", kPelling}, 2, "failed",
         "is attached on its SPC face, and an upgrade acts on that one", ""},
        {"dfu", "", {"--yes", "--no", "upgrade", kPelling}, 2, "failed", "--yes and --no answer the same questions", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sim + " -> " + std::to_string(c.status) + " " + c.says);
        auto args = c.args;
        if (!c.sim.empty()) args.insert(args.begin(), {"--sim", c.sim + (c.stored.empty() ? "" : ",store=" + Store(c.stored))});
        args.insert(args.begin(), {"--no-usb", "--time-scale", "50", "--json"});
        const auto r = tooltest::Run("kestrun-dfu", args, state, "case" + std::to_string(n++), kLimitSeconds);
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        const auto json = jsontest::Parse(r.out);
        ASSERT_EQ(json.size(), 1u) << r.out;
        EXPECT_EQ(json[0]["result"].s, c.result) << r.out;
        const auto& why = json[0].fields.count("message") ? json[0]["message"] : json[0]["error"];
        EXPECT_FALSE(why.s.empty()) << r.out;
        if (!c.says.empty()) {
            EXPECT_NE(why.s.find(c.says), std::string::npos) << r.out;
        }
        EXPECT_NE(r.err.find("kestrun-dfu: "), std::string::npos) << r.err;
        if (!c.stored.empty()) {
            EXPECT_EQ(Printer(c.stored)["app"], c.app);
        }
    }
}

// versions lists every printer as the window reads it, on each face it may show.
TEST_F(KestrunDfuUpgrade, VersionsOnEachFace)
{
    const struct {
        std::string sim, face, image, model;
        std::string boot, bsp, app;  // empty: null
    } cases[] = {
        {"spc:model=pelling", "spc", "app", "pelling", "", "", "2.10"},
        {"spc:model=tarrow,state=2", "spc", "bsp", "tarrow", "", "v08", ""},
        {"spc:model=tarrow,state=2,bsp=", "spc", "boot", "tarrow", "v01", "", ""},
        {"dfu:model=venmoor", "dfu", "bsp", "venmoor", "", "v11", ""},
        {"dfu:model=pelling,mode=boot", "dfu", "boot", "pelling", "v02", "", ""},
        {"dfu:model=ossary,mode=runtime", "dfu-runtime", "app", "ossary", "", "", "3.10"},
    };
    const auto same = [](const jsontest::Value& v, const std::string& want) {
        return want.empty() ? v.kind == jsontest::Value::Null : v.s == want;
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sim);
        const auto r = Dfu(c.sim + ",serial=S" + std::to_string(n), {"versions"}, "v" + std::to_string(n));
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        const auto printers = Command(r)["printers"];
        ASSERT_EQ(printers.size(), 1u) << r.out;
        const auto& p = printers[0];
        EXPECT_EQ(p["face"].s, c.face);
        EXPECT_EQ(p["image"].s, c.image);
        EXPECT_EQ(p["model"].s, c.model);
        EXPECT_EQ(p["serial"].s, "S" + std::to_string(n));
        EXPECT_EQ(p["vid"].s, "0x3e2a");
        EXPECT_EQ(p["path"].s.empty(), c.face == "spc") << r.out;
        EXPECT_FALSE(p["versions"].s.empty());
        EXPECT_TRUE(same(p["boot"], c.boot)) << r.out;
        EXPECT_TRUE(same(p["bsp"], c.bsp)) << r.out;
        EXPECT_TRUE(same(p["app"], c.app)) << r.out;
        ++n;
    }
    // Both faces at once, the SPC printer first; a choice narrows the list, and one that names no
    // printer fails with its own status.
    const auto both = Dfu("dfu:model=tarrow,serial=T;spc:model=pelling,serial=P", {"versions"}, "both");
    ASSERT_EQ(both.status, 0) << both.err;
    const auto printers = Command(both)["printers"];
    ASSERT_EQ(printers.size(), 2u) << both.out;
    EXPECT_EQ(printers[0]["serial"].s, "P");
    EXPECT_EQ(printers[1]["serial"].s, "T");
    const auto one = Dfu("dfu:model=tarrow,serial=T;spc:model=pelling,serial=P", {"--serial", "T", "versions"}, "one");
    EXPECT_EQ(Command(one)["printers"].size(), 1u) << one.out;
    const auto none = Dfu("dfu:model=tarrow,serial=T", {"--serial", "X", "versions"}, "none");
    EXPECT_EQ(none.status, 4) << none.err;
    EXPECT_EQ(Command(none)["result"].s, "failed");
}

}  // namespace
