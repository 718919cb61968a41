// What KESTRUN writes for people and programs to read is UTF-8: the trace on standard output, the
// run record, the update history and the session log. A file chosen under a non-ASCII name keeps
// its characters, and the design's own © comes out as ©.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/win/utf8_text.h"
#include "tests/host/process_helper.h"
#include "tests/tools/json_value.h"

namespace {
using namespace kestrun_test;

constexpr const char* kAdvanced = "menu options-advanced\ntype password harbour?74\npress ok\ntimeout 60\n";
const std::string kName =
    "Pr\xC3\xBC"
    "f Datei \xC3\xB1 \xE6\x97\xA5\xE6\x9C\xAC.dfu";

bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else if (const std::size_t n = platform::Utf8SequenceAt(text, i)) {
            i += n;
        } else {
            return false;
        }
    }
    return true;
}

class TextOutput : public ::testing::Test {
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
                        {"--headless", "--trace-stdout", "--time-scale", "50", "--sim", sim, "--script", home + "/steps.kscript",
                         "--result-json", home + "/result.json"},
                        "run");
        const int status = FinishWithin(c, 110);
        return {status, ReadFile(c.stderrPath), ReadFile(c.stdoutPath)};
    }
    std::string SessionLog()
    {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(home + "/KESTRUN/logs")) all += ReadFile(e.path().string());
        return all;
    }
    std::string home;
};

// The SPC printer's interface string starts with the design's "©QRN2003" (byte 0xA9 inside):
// standard output carries it as UTF-8, and so does the session log, with the box and its answer.
TEST_F(TextOutput, TraceStdoutAndTheSessionLogAreUtf8)
{
    const Outcome run =
        Run("spc", std::string(kAdvanced) + "wait QRN2003 Main\npress get-state\nwait-box Device Not Present\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_TRUE(IsUtf8(run.out)) << run.out;
    EXPECT_NE(run.out.find("\xC2\xA9QRN2003 Main"), std::string::npos) << run.out;

    const std::string log = SessionLog();
    EXPECT_TRUE(IsUtf8(log)) << log;
    EXPECT_NE(log.find(" start KESTRUN "), std::string::npos) << log;
    EXPECT_NE(log.find(" trace \xC2\xA9QRN2003 Main\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" box Error: Device Not Present -> OK\n"), std::string::npos) << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex(" printer arrived: Pelling SPC 3e2a:0301 bcd 0001 at Port_#0001\\.Hub_#0002\n")))
        << log;
    EXPECT_NE(log.find(" end exit status 0\n"), std::string::npos) << log;
}

// A firmware file under a UTF-8 name: the trace, the run record and the history show its
// characters, never a byte-by-byte reading of them.
TEST_F(TextOutput, AUtf8FileNameKeepsItsCharactersEverywhere)
{
    const std::string file = home + "/" + kName;
    std::filesystem::copy_file(BinDir() + "/firmware/SamplePellingApp.dfu", file);
    const Outcome run = Run("dfu:model=pelling,mode=dfu", std::string(kAdvanced) + "file " + file +
                                                              "\npress select-firmware\nwait Selected file: " + kName +
                                                              "\npress download\nwait Download completed successfully...\n"
                                                              "wait Run recorded: download\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_TRUE(IsUtf8(run.out)) << run.out;
    EXPECT_NE(run.out.find("Selected file: " + kName + ", from type DFU and Pelling format."), std::string::npos) << run.out;

    const std::string record = ReadFile(home + "/result.json");
    EXPECT_TRUE(IsUtf8(record)) << record;
    const jsontest::Value r = jsontest::Parser(record).Parse();
    ASSERT_EQ(r.size(), 1u) << record;
    EXPECT_EQ(r[0]["file"].s, file);

    const std::string history = ReadFile(home + "/KESTRUN/history.jsonl");
    EXPECT_TRUE(IsUtf8(history)) << history;
    EXPECT_NE(history.find("Pr\xC3\xBC"
                           "f Datei \xC3\xB1 \xE6\x97\xA5\xE6\x9C\xAC"),
              std::string::npos)
        << history;
    EXPECT_EQ(history.find("\\u00"), std::string::npos) << history;

    const std::string log = SessionLog();
    EXPECT_NE(log.find(" file Firmware Upgrade -> " + file + "\n"), std::string::npos) << log;
}

}  // namespace
