// kestrun-dfu's download, upload and history as a technician or a fleet script runs them: the
// tool as a child process over simulated printers, its JSON read back, its exit status, and the
// update history it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/tools/json_value.h"
#include "tests/tools/tool_child.h"
#include "tests/workflows/test_files.h"
#include "tools/fwgen/test_images.h"

namespace {

constexpr std::size_t kImageBytes = 20000;  // five 4096-byte blocks

class KestrunDfuCli : public testfiles::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        state = Path("state");
        std::filesystem::create_directories(state);
        file = Path("app.dfu");
        testfiles::WriteBytes(file, fwgen::WithDfuSuffix(testfiles::Pattern(kImageBytes)));
    }
    tooltest::Result Dfu(std::vector<std::string> args, const std::string& tag = "run")
    {
        args.insert(args.begin(), "--no-usb");
        return tooltest::Run("kestrun-dfu", args, state, tag);
    }
    // The one command's JSON object of a --json run.
    static jsontest::Value Command(const tooltest::Result& r)
    {
        const jsontest::Value all = jsontest::Parse(r.out);
        EXPECT_EQ(all.size(), 1u) << r.out;
        return all[0];
    }
    std::vector<std::string> HistoryLines()
    {
        std::ifstream in(state + "/KESTRUN/history.jsonl");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    std::string state, file;
};

const char kTwoModels[] = "dfu:model=pelling,flash=3000;dfu:model=venmoor,flash=5000";
const char kRunTimeMode[] = "run-time mode: detach it first (`kestrun-dfu detach`), or use `upgrade`";

// Each way of naming the Venmoor (the second of two printers) downloads to it alone and uploads
// its 5000 bytes of flash, not the Pelling's 3000.
TEST_F(KestrunDfuCli, EachSelectionFlagChoosesItsDevice)
{
    const auto first = Dfu({"--sim", kTwoModels, "--json", "--device", "1", "download", file});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto venmoor = Command(first)["devices"][0];
    const std::string path = venmoor["path"].s, serial = venmoor["serial"].s;
    ASSERT_EQ(venmoor["pid"].s, "0x0404");
    ASSERT_FALSE(serial.empty());

    const std::vector<std::vector<std::string>> selections = {
        {"--device", "1"}, {"--path", path}, {"--serial", serial}, {"--vid", "0x3e2a", "--pid", "0x0404"}, {"--pid", "1028"},
    };
    for (const auto& selection : selections) {
        SCOPED_TRACE(selection[0] + " " + selection[1]);
        std::vector<std::string> args{"--sim", kTwoModels, "--json"};
        args.insert(args.end(), selection.begin(), selection.end());

        auto down = args;
        down.insert(down.end(), {"download", file});
        const auto d = Dfu(down, "down");
        EXPECT_EQ(d.status, 0) << d.err;
        const auto devices = Command(d)["devices"];
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0]["path"].s, path);
        EXPECT_EQ(devices[0]["serial"].s, serial);
        EXPECT_EQ(devices[0]["vid"].s, "0x3e2a");
        EXPECT_TRUE(devices[0]["ok"].b);
        EXPECT_EQ(devices[0]["bytes"].n, kImageBytes);
        EXPECT_EQ(devices[0]["blocks"].n, 5);
        EXPECT_EQ(devices[0]["result"].s, "0x12340000");
        EXPECT_EQ(devices[0]["text"].s, "ok");
        EXPECT_EQ(devices[0]["seconds"].kind, jsontest::Value::Number);
        // Progress as plain lines, no errors.
        EXPECT_NE(d.err.find(serial + ": 100%\n"), std::string::npos) << d.err;
        EXPECT_EQ(d.err.find("kestrun-dfu:"), std::string::npos) << d.err;

        const std::string saved = Path("up.bin");
        std::filesystem::remove(saved);
        auto up = args;
        up.insert(up.end(), {"upload", saved});
        const auto u = Dfu(up, "up");
        EXPECT_EQ(u.status, 0) << u.err;
        const auto read = Command(u)["devices"][0];
        EXPECT_EQ(read["path"].s, path);
        EXPECT_TRUE(read["ok"].b);
        EXPECT_EQ(read["bytes"].n, 5000);
        EXPECT_EQ(testfiles::ReadBytes(saved).size(), 5000u);
    }
}

// --all sends one file to every DFU-mode printer at once; one that drops off the bus mid-transfer
// fails alone, the run-time printer is not chosen, and standard output stays pure JSON.
TEST_F(KestrunDfuCli, AllSendsToEveryDfuPrinterAndReportsEachOne)
{
    const auto r = Dfu({"--sim", "dfu:count=2;dfu:vanish=2;dfu:mode=runtime", "--json", "--all", "download", file});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto command = Command(r);
    EXPECT_EQ(command["result"].s, "failed");
    const auto devices = command["devices"];
    ASSERT_EQ(devices.size(), 3u);
    int ok = 0;
    std::string failedSerial;
    for (const auto& d : devices.items) {
        EXPECT_EQ(d["pid"].s, "0x0304");  // the DFU-mode face only
        if (d["ok"].b) {
            ++ok;
            EXPECT_EQ(d["bytes"].n, kImageBytes);
        } else {
            failedSerial = d["serial"].s;
            EXPECT_EQ(d["blocks"].n, 2);
            EXPECT_EQ(d["result"].s, "0x12340005");  // device not present
            EXPECT_EQ(d["text"].s, "device left the bus during block 2");
        }
    }
    EXPECT_EQ(ok, 2);
    EXPECT_NE(r.err.find("kestrun-dfu: " + failedSerial + " ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("download failed: device left the bus during block 2"), std::string::npos) << r.err;
    // The run-time printer is named, with what to do about it.
    ASSERT_EQ(command["skipped"].size(), 1u) << r.out;
    EXPECT_FALSE(command["skipped"][0]["serial"].s.empty());
    EXPECT_EQ(command["skipped"][0]["skipped"].s, kRunTimeMode);
    EXPECT_NE(r.err.find(": skipped: " + std::string(kRunTimeMode)), std::string::npos) << r.err;
}

TEST_F(KestrunDfuCli, AFileWithoutSuffixIsSentOnlyWhenTheFlagSaysSo)
{
    const std::string plain = Path("plain.bin");
    testfiles::WriteBytes(plain, testfiles::Pattern(5000));
    const auto refused = Dfu({"--sim", "dfu", "--json", "download", plain});
    EXPECT_EQ(refused.status, 1);
    const auto d = Command(refused)["devices"][0];
    EXPECT_FALSE(d["ok"].b);
    EXPECT_EQ(d["bytes"].n, 0);
    EXPECT_NE(refused.err.find("no DFU suffix: nothing was sent (--no-suffix-ok sends it anyway)"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(HistoryLines().empty());  // nothing started, nothing recorded

    for (const char* flag : {"--no-suffix-ok", "--yes"}) {
        SCOPED_TRACE(flag);
        const auto sent = Dfu({"--sim", "dfu", "--json", flag, "download", plain});
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(Command(sent)["devices"][0]["bytes"].n, 5000);
    }
}

// A suffix naming other hardware stops the download to that device alone: with --all the Pelling
// (3e2a:0304 in DFU mode) takes a file for 3e2a:0304 while the Venmoor (3e2a:0404) is refused,
// and a wildcard in either field matches anything.
TEST_F(KestrunDfuCli, ASuffixForOtherHardwareIsNotSentUnlessTheFlagSaysSo)
{
    const auto suffixed = [&](const char* name, DfuTargetIds ids) {
        testfiles::WriteBytes(Path(name), fwgen::WithDfuSuffix(testfiles::Pattern(5000), ids));
        return Path(name);
    };
    const std::string pelling = suffixed("pelling.dfu", {0x3E2A, 0x0304, 0xFFFF});
    const std::string other = suffixed("other.dfu", {0x1234, 0x5678, 0xFFFF});
    const std::string anyProduct = suffixed("anyproduct.dfu", {0x3E2A, 0xFFFF, 0xFFFF});
    const struct {
        std::string file;
        std::vector<std::string> flags;
        bool pellingSent, venmoorSent;
    } cases[] = {
        {pelling, {}, true, false},
        {other, {}, false, false},
        {other, {"--yes"}, false, false},  // not a question: --yes does not answer it
        {other, {"--any-ids"}, true, true},
        {anyProduct, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (c.flags.empty() ? "" : " " + c.flags[0]));
        std::vector<std::string> args = {"--sim", kTwoModels, "--json", "--all"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.insert(args.end(), {"download", c.file});
        const auto r = Dfu(args);
        EXPECT_EQ(r.status, c.pellingSent && c.venmoorSent ? 0 : 1) << r.err;
        const auto devices = Command(r)["devices"];
        ASSERT_EQ(devices.size(), 2u) << r.out;
        const bool sent[] = {c.pellingSent, c.venmoorSent};
        const char* own[] = {"3e2a:0304", "3e2a:0404"};
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(devices[i]["ok"].b, sent[i]) << i;
            EXPECT_EQ(devices[i]["bytes"].n, sent[i] ? 5000 : 0) << i;
            if (!sent[i]) {
                EXPECT_NE(devices[i]["text"].s.find(std::string("the device is ") + own[i] +
                                                    ": nothing was sent (--any-ids sends it anyway)"),
                          std::string::npos)
                    << devices[i]["text"].s;
            }
        }
    }
}

// Progress is a redrawn bar on a terminal and a plain line per tenth otherwise. util-linux's
// script(1) gives the tool a terminal.
TEST_F(KestrunDfuCli, ProgressIsABarOnATerminalAndLinesOtherwise)
{
    if (!std::filesystem::exists("/usr/bin/script"))
        GTEST_SKIP() << "script(1) is not installed: no terminal to give the tool";
    const std::string tool = (std::filesystem::current_path() / "kestrun-dfu").string();
    const auto onTerminal = tooltest::Run("/usr/bin/script",
                                          {"-qefc", tool + " --no-usb --sim dfu download " + file, "/dev/null"}, state, "tty");
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.out << onTerminal.err;
    const std::string full = "[" + std::string(20, '#') + "] 100%";
    EXPECT_NE(onTerminal.out.find("\rSIMPort_#0001.Hub_#0001 ["), std::string::npos) << onTerminal.out;
    EXPECT_NE(onTerminal.out.find(full), std::string::npos) << onTerminal.out;
    EXPECT_EQ(onTerminal.out.find("Hub_#0001: 100%\r\n"), std::string::npos) << onTerminal.out;

    const auto piped = Dfu({"--sim", "dfu", "download", file});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find(" ["), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("SIMPort_#0001.Hub_#0001: 100%\n"), std::string::npos) << piped.err;
}

// What goes wrong before any transfer: its own status, a clear message on standard error, and a
// JSON report still on standard output.
TEST_F(KestrunDfuCli, UnreadableFilesAndUnmatchedSelectionsAreRefused)
{
    std::filesystem::create_directory(Path("folder.dfu"));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--sim", "dfu", "download", Path("none.dfu")}, 3, "cannot read " + Path("none.dfu") + ": no such file"},
        {{"--sim", "dfu", "download", Path("folder.dfu")}, 3, "cannot read " + Path("folder.dfu") + ": it is a folder, not a file"},
        {{"--sim", "dfu:count=2", "--serial", "NOPE", "download", file}, 1, "no DFU device matches (--serial NOPE) (2 present)"},
        {{"--sim", "dfu", "--vid", "0x1234", "upload", Path("up.bin")}, 1, "no DFU device matches (--vid 0x1234) (1 present)"},
        {{"download", file}, 1, "no DFU device present"},
        {{"--sim", "dfu:count=2", "download", file}, 2, "2 devices match: choose one with --device, --path, --serial or --vid/--pid"},
        {{"--sim", "dfu:count=2", "--all", "upload", Path("up.bin")}, 2, "upload reads one device: --all does not apply"},
        {{"--sim", "dfu", "--all", "--device", "0", "download", file}, 2, "--all takes every matching device"},
        {{"--sim", "dfu", "upload", Path("nofolder/up.bin")}, 3,
         "cannot write " + Path("nofolder/up.bin") + ": no folder " + Path("nofolder")},
        {{"--sim", "dfu", "upload", Path("folder.dfu")}, 3, "cannot write " + Path("folder.dfu") + ": it is a folder, not a file"},
        {{"--sim", "dfu", "upload", Path("folder.dfu") + "/"}, 3, "it names a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto args = c.args;
        args.insert(args.begin(), "--json");
        const auto r = Dfu(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status != 2 || r.out.size() > 0) {
            const auto command = Command(r);
            EXPECT_EQ(command["result"].s, "failed");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Path("up.bin")));
    EXPECT_TRUE(HistoryLines().empty());
}

// What a technician or a fleet script must be told instead of guessing: the printer that is not
// in DFU mode, the file with nothing to send, the printer gone at the first block, a transfer size
// the engine is not made for, a mistyped command line. Each case names the JSON field that says it.
TEST_F(KestrunDfuCli, FailuresSayWhatHappenedAndWhatToDo)
{
    const std::string empty = Path("empty.dfu"), suffixOnly = Path("suffix-only.dfu");
    testfiles::WriteBytes(empty, {});
    testfiles::WriteBytes(suffixOnly, fwgen::WithDfuSuffix({}));
    using Pick = std::string (*)(const jsontest::Value&);
    const Pick deviceText = [](const jsontest::Value& v) { return v[0]["devices"][0]["text"].s; };
    const Pick error = [](const jsontest::Value& v) { return v[0]["error"].s; };
    const struct {
        std::vector<std::string> args;
        int status;
        Pick pick;
        std::string says;
    } cases[] = {
        {{"--sim", "dfu:mode=runtime", "download", file}, 1, deviceText, kRunTimeMode},
        {{"--sim", "dfu:mode=runtime", "--all", "download", file}, 1,
         [](const jsontest::Value& v) { return v[0]["skipped"][0]["skipped"].s; }, kRunTimeMode},
        {{"--sim", "dfu", "--no-suffix-ok", "download", empty}, 3, error, empty + " is empty: nothing was sent"},
        {{"--sim", "dfu", "download", suffixOnly}, 3, error, suffixOnly + " holds a DFU suffix and no image: nothing was sent"},
        {{"--sim", "dfu:vanish=0", "download", file}, 1, deviceText, "device left the bus during block 0"},
        {{"--sim", "dfu:transfer=8192", "download", file}, 1, deviceText,
         "the device's transfer size (8192) is over 4096, the most the engine is made for: nothing was sent (--yes sends it anyway)"},
        {{"--bogus", "list"}, 2, error, "unknown option \"--bogus\""},
        {{"--all", "--device", "0", "download", file}, 2, error,
         "--all takes every matching device: it goes with --serial, --vid and --pid, not with --device or --path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto args = c.args;
        args.insert(args.begin(), "--json");
        const auto r = Dfu(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        const auto json = jsontest::Parse(r.out);
        ASSERT_EQ(json.size(), 1u) << r.out;
        EXPECT_EQ(json[0]["result"].s, "failed") << r.out;
        EXPECT_EQ(c.pick(json), c.says) << r.out;
    }
    // Nothing of the refused files reached the printer: it is idle, not in dfuERROR.
    const auto after = Dfu({"--sim", "dfu", "--json", "--no-suffix-ok", "download", empty, "state"});
    const auto both = jsontest::Parse(after.out);
    ASSERT_EQ(both.size(), 2u) << after.out;
    EXPECT_EQ(both[1]["stateText"].s, "dfuIDLE");
    // Only the printer that left at block 0 had a download start.
    EXPECT_EQ(HistoryLines().size(), 1u);
}

// A name from the file system travels as its bytes: UTF-8 as the characters it spells, in the
// report, the history line and history's table and JSON; a byte that is no UTF-8 as a visible
// escape, never as some other character.
TEST_F(KestrunDfuCli, FileNamesStayUtf8InEveryRecord)
{
    const std::string utf8 = Path("Pr\xC3\xBC" "f Datei \xC3\xB1 \xE6\x97\xA5\xE6\x9C\xAC.dfu");
    const std::string latin1 = Path("Pr\xFC" "f.dfu");
    for (const auto& name : {utf8, latin1}) std::filesystem::copy_file(file, name);
    const auto shown = [](const std::string& name) {  // what a JSON reader gets for the name
        std::string s;
        for (unsigned char c : name) {
            if (c == 0xFC) s += "\\xfc";
            else s += static_cast<char>(c);
        }
        return s;
    };
    for (const auto& name : {utf8, latin1}) {
        SCOPED_TRACE(shown(name));
        const auto r = Dfu({"--sim", "dfu", "--json", "download", name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Command(r)["file"].s, shown(name));
        EXPECT_EQ(r.out.find("\\u00"), std::string::npos) << r.out;  // no byte passed off as a character
        const auto line = HistoryLines().back();
        EXPECT_EQ(jsontest::Parse(line)["file"].s, shown(name)) << line;
        const auto listed = Dfu({"--json", "history"});
        EXPECT_EQ(jsontest::Parse(listed.out)[0]["entries"].items.back()["file"].s, shown(name)) << listed.out;
        EXPECT_NE(Dfu({"history"}).out.find(shown(name)), std::string::npos);
    }
}

// One tar archive for support: the program's version, the update history as it is, and the newest
// session logs (this run's own included, as far as it got); tar(1) reads it.
TEST_F(KestrunDfuCli, SupportBundleHoldsVersionHistoryAndTheNewestLogs)
{
    ASSERT_EQ(Dfu({"--sim", "dfu", "download", file}, "down").status, 0);
    const std::string bundle = Path("support.tar");
    const auto r = Dfu({"--json", "support-bundle", bundle}, "bundle");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Command(r)["result"].s, "ok");

    // ustar: a 512-byte header (name at 0, octal size at 124, "ustar" at 257), the content padded
    // to 512, two zero blocks at the end.
    const auto bytes = testfiles::ReadBytes(bundle);
    const std::string tar(bytes.begin(), bytes.end());
    ASSERT_EQ(tar.size() % 512, 0u);
    std::map<std::string, std::string> entries;
    std::size_t at = 0;
    while (at + 512 <= tar.size() && tar[at] != '\0') {
        ASSERT_EQ(tar.compare(at + 257, 5, "ustar"), 0);
        const std::string name = tar.substr(at, tar.find('\0', at) - at);
        const std::size_t size = std::stoul(tar.substr(at + 124, 11), nullptr, 8);
        entries[name] = tar.substr(at + 512, size);
        at += 512 + (size + 511) / 512 * 512;
    }
    EXPECT_EQ(tar.size(), at + 1024);
    ASSERT_EQ(entries.count("KESTRUN-support/version.txt"), 1u);
    EXPECT_EQ(entries["KESTRUN-support/version.txt"].rfind("kestrun-dfu ", 0), 0u);
    EXPECT_NE(entries["KESTRUN-support/version.txt"].find("logs: the newest 2 of 2 kept"), std::string::npos);
    EXPECT_EQ(entries["KESTRUN-support/history.jsonl"], tooltest::Slurp(state + "/KESTRUN/history.jsonl"));
    std::vector<std::string> logs;
    for (const auto& [name, content] : entries)
        if (name.rfind("KESTRUN-support/logs/kestrun-dfu-", 0) == 0) logs.push_back(content);
    ASSERT_EQ(logs.size(), 2u);
    const std::string& download = logs[0].find(" download ") != std::string::npos ? logs[0] : logs[1];
    for (const char* record : {" start kestrun-dfu ", " printer arrived: ", " trace ", " report result: ok\n", " end exit status 0\n"})
        EXPECT_NE(download.find(record), std::string::npos) << record << "\n" << download;
    const std::string& own = &download == &logs[0] ? logs[1] : logs[0];
    EXPECT_NE(own.find(" support-bundle " + bundle), std::string::npos) << own;

    if (std::filesystem::exists("/usr/bin/tar") || std::filesystem::exists("/bin/tar")) {
        const auto listed = tooltest::Run("/usr/bin/tar", {"-tf", bundle}, state, "tar");
        EXPECT_EQ(listed.status, 0) << listed.err;
        for (const auto& [name, content] : entries) EXPECT_NE(listed.out.find(name + "\n"), std::string::npos) << listed.out;
    }

    std::filesystem::create_directory(Path("folder.tar"));
    const auto refused = Dfu({"support-bundle", Path("folder.tar")});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("it is a folder, not a file"), std::string::npos) << refused.err;
}

// list names each printer by its serial number, the one --serial takes, in text and in JSON.
TEST_F(KestrunDfuCli, ListShowsSerialNumbers)
{
    const auto json = Dfu({"--sim", kTwoModels, "--json", "list"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto devices = Command(json)["devices"];
    ASSERT_EQ(devices.size(), 2u);
    const auto text = Dfu({"--sim", kTwoModels, "list"});
    for (const auto& d : devices.items) {
        ASSERT_FALSE(d["serial"].s.empty()) << json.out;
        EXPECT_NE(text.out.find("serial: " + d["serial"].s + "\n"), std::string::npos) << text.out;
    }
    EXPECT_NE(devices[0]["serial"].s, devices[1]["serial"].s);
}

// Every download leaves one whole line, failed ones included, also when two tool processes
// download at once.
TEST_F(KestrunDfuCli, HistoryRecordsEveryDownload)
{
    ASSERT_EQ(Dfu({"--sim", "dfu", "download", file}).status, 0);
    ASSERT_EQ(Dfu({"--sim", "dfu:vanish=1", "download", file}).status, 1);

    const auto listed = Dfu({"--json", "history"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto history = jsontest::Parse(listed.out)[0];
    EXPECT_EQ(history["command"].s, "history");
    const auto entries = history["entries"];
    ASSERT_EQ(entries.size(), 2u) << listed.out;
    EXPECT_TRUE(entries[0]["ok"].b);
    EXPECT_EQ(entries[0]["file"].s, file);
    EXPECT_EQ(entries[0]["bytes"].n, kImageBytes);
    EXPECT_FALSE(entries[1]["ok"].b);
    EXPECT_EQ(entries[1]["blocks"].n, 1);
    EXPECT_EQ(entries[1]["text"].s, "Failed to download block (1)");
    EXPECT_EQ(entries[1]["result"].s, "0x12340005");
    for (const char* key : {"time", "path", "serial", "vid", "pid", "bcd", "seconds"}) EXPECT_EQ(entries[1].fields.count(key), 1u) << key;

    const auto table = Dfu({"history"});
    ASSERT_EQ(table.status, 0);
    std::istringstream rows(table.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(rows, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u) << table.out;
    EXPECT_EQ(lines[0].rfind("TIME (UTC)", 0), 0u);
    EXPECT_NE(lines[1].find(" ok "), std::string::npos);
    EXPECT_NE(lines[2].find(" FAILED "), std::string::npos);
    EXPECT_NE(lines[2].find(file + ": Failed to download block (1)"), std::string::npos);

    // Two processes, four printers each, at once.
    {
        tooltest::Child a, b;
        tooltest::Start(a, "kestrun-dfu", {"--no-usb", "--sim", "dfu:count=4", "--all", "download", file}, state, "a");
        tooltest::Start(b, "kestrun-dfu", {"--no-usb", "--sim", "dfu:count=4", "--all", "download", file}, state, "b");
        EXPECT_EQ(a.Wait().status, 0);
        EXPECT_EQ(b.Wait().status, 0);
    }
    const auto all = HistoryLines();
    ASSERT_EQ(all.size(), 10u);
    for (const auto& line : all) {
        SCOPED_TRACE(line);
        EXPECT_NO_THROW(jsontest::Parse(line));
    }

    // Filtered by a printer's serial number and by days (UTC, both ends included).
    const std::string serial = entries[0]["serial"].s, today = entries[0]["time"].s.substr(0, 10);
    std::size_t ofThatPrinter = 0;
    for (const auto& line : all) ofThatPrinter += jsontest::Parse(line)["serial"].s == serial;
    const struct {
        std::vector<std::string> args;
        std::size_t lines;
    } filters[] = {
        {{"--serial", serial}, ofThatPrinter},
        {{"--serial", serial, "--since", today, "--until", today}, ofThatPrinter},
        {{"--since", "2999-01-01"}, 0},
        {{"--until", "2000-12-31"}, 0},
        {{"--serial", "no such printer"}, 0},
    };
    for (const auto& f : filters) {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        args.push_back("history");
        const auto r = Dfu(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(jsontest::Parse(r.out)[0]["entries"].size(), f.lines) << f.args.front() << " " << f.args.back();
    }
    EXPECT_GE(ofThatPrinter, 2u);
    EXPECT_EQ(Dfu({"--since", "2026-02-30", "history"}).status, 2) << "no such day";
}

// DETACH is no request of DFU mode: the driver passes it, the printer stalls it. The tool reads
// the status afterwards and fails in the panel's words; a run-time printer detaches as before.
TEST_F(KestrunDfuCli, DetachStalledInDfuModeFails)
{
    const auto stalled = Dfu({"--sim", "dfu", "--json", "detach"});
    EXPECT_EQ(stalled.status, 1);
    const auto c = Command(stalled);
    EXPECT_EQ(c["result"].s, "failed");
    EXPECT_EQ(c["error"].s, "Command Detach Stalled.");
    EXPECT_EQ(c["stateText"].s, "dfuERROR");
    EXPECT_EQ(c["statusText"].s, "errSTALLEDPKT");

    const auto runtime = Dfu({"--sim", "dfu:mode=runtime", "--json", "detach"});
    EXPECT_EQ(runtime.status, 0) << runtime.out;
    EXPECT_EQ(Command(runtime)["result"].s, "ok");
}

}  // namespace
