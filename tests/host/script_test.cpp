// Parsing of the automation script and of the command line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "host/options.h"
#include "host/resource.h"
#include "host/script.h"
#include "host/script_names.h"
#include "panel/resource.h"
#include "platform/ui/styles.h"

namespace {

TEST(Script, EveryStepKindIsReadWithItsArguments)
{
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(ParseScript("# comment\n\n  menu 32893\r\n"
                            "type 10257 harbour?74 with blanks\n"
                            "press 1\n"
                            "answer yes no ok\n"
                            "file /tmp/a b.dfu\n"
                            "file\n"
                            "note marker\n"
                            "timeout 5\n"
                            "wait 2 devices connected\n"
                            "screenshot /tmp/x.png\n"
                            "plug dfu:model=tarrow\n"
                            "unplug 2\n"
                            "replug all\n"
                            "quit 4\n"
                            "expect Download completed\n"
                            "expect-none Error in Download!\n"
                            "wait-box Error: Device Not Present\n"
                            "expect-no-box Wrong Password!\n"
                            "expect-file /tmp/my shots/x 2.png 1000\n"
                            "expect-printer 1 face=dfu bsp=v10\n",
                            steps, error))
        << error;
    // Twenty step lines give twenty steps; the bare "file" line counts as one, while the comment
    // and the blank line give none.
    ASSERT_EQ(steps.size(), 20u);
    using K = ScriptStep::Kind;
    EXPECT_EQ(steps[0].kind, K::Menu);
    EXPECT_EQ(steps[0].id, 32893u);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[1].kind, K::Type);
    EXPECT_EQ(steps[1].id, 10257u);
    // Everything after the control id is the text, inner blanks included, so a password or message
    // can hold spaces.
    EXPECT_EQ(steps[1].text, "harbour?74 with blanks");
    EXPECT_EQ(steps[2].kind, K::Press);
    // Each word of an answer step maps to a dialog result in order: yes, no, ok give IDYES, IDNO,
    // IDOK.
    EXPECT_EQ(steps[3].answers, (std::vector<int>{IDYES, IDNO, IDOK}));
    EXPECT_EQ(steps[4].text, "/tmp/a b.dfu");
    EXPECT_EQ(steps[5].kind, K::File);
    EXPECT_EQ(steps[5].text, "");  // a cancelled file dialog
    EXPECT_EQ(steps[6].kind, K::Note);
    EXPECT_EQ(steps[7].number, 5);
    EXPECT_EQ(steps[8].text, "2 devices connected");
    EXPECT_EQ(steps[9].text, "/tmp/x.png");
    EXPECT_EQ(steps[10].kind, K::Plug);
    EXPECT_EQ(steps[10].text, "dfu:model=tarrow");
    EXPECT_EQ(steps[11].kind, K::Unplug);
    EXPECT_EQ(steps[11].text, "2");
    EXPECT_EQ(steps[12].kind, K::Replug);
    EXPECT_EQ(steps[12].text, "all");
    EXPECT_EQ(steps[13].number, 4);
    EXPECT_EQ(steps[14].kind, K::Expect);
    EXPECT_EQ(steps[14].text, "Download completed");
    EXPECT_EQ(steps[15].kind, K::ExpectNone);
    EXPECT_EQ(steps[15].text, "Error in Download!");
    EXPECT_EQ(steps[16].kind, K::WaitBox);
    EXPECT_EQ(steps[16].text, "Error: Device Not Present");
    EXPECT_EQ(steps[17].kind, K::ExpectNoBox);
    EXPECT_EQ(steps[18].kind, K::ExpectFile);
    EXPECT_EQ(steps[18].text, "/tmp/my shots/x 2.png");
    // The last word is the least size and the rest is the path, so "/tmp/my shots/x 2.png 1000"
    // keeps both blanks in the name and gives 1000.
    EXPECT_EQ(steps[18].number, 1000);
    EXPECT_EQ(steps[19].kind, K::ExpectPrinter);
    EXPECT_EQ(steps[19].text, "1 face=dfu bsp=v10");  // the simulator reads the pairs
}

// A control or menu command can be named three ways: the constant's full name, its short form, or
// its number. Every case must land on the same kind and id whichever form is used.
TEST(Script, ControlsAndMenuCommandsByNameOrNumber)
{
    using K = ScriptStep::Kind;
    struct Case {
        const char* line;
        K kind;
        UINT id;
    };
    const Case cases[] = {
        {"press IDC_DOWNLOAD", K::Press, IDC_DOWNLOAD},
        {"press download", K::Press, IDC_DOWNLOAD},
        {"press 10201", K::Press, IDC_DOWNLOAD},
        {"press clear-window", K::Press, IDC_CLEAR_WINDOW},
        {"press IDOK", K::Press, static_cast<UINT>(IDOK)},
        {"press ok", K::Press, static_cast<UINT>(IDOK)},
        {"press cancel", K::Press, static_cast<UINT>(IDCANCEL)},
        {"press change-ok", K::Press, IDC_CHANGE_OK},
        {"press IDC_ABOUT_WARNING_TEXT", K::Press, IDC_ABOUT_WARNING_TEXT},  // KESTRUN's own table
        {"menu ID_OPTIONS_ADVANCED", K::Menu, ID_OPTIONS_ADVANCED},
        {"menu options-advanced", K::Menu, ID_OPTIONS_ADVANCED},
        {"menu flash-chip-1", K::Menu, ID_FLASH_CHIP_1},
        {"menu 4242", K::Menu, 4242},  // numbers are taken as they are
        {"type IDC_PASSWORD harbour?74", K::Type, IDC_PASSWORD},
        {"type password harbour?74", K::Type, IDC_PASSWORD},
        {"type 10257 harbour?74", K::Type, IDC_PASSWORD},
    };
    for (const Case& c : cases) {
        std::vector<ScriptStep> steps;
        std::string error;
        ASSERT_TRUE(ParseScript(c.line, steps, error)) << c.line << ": " << error;
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, c.kind) << c.line;
        EXPECT_EQ(steps[0].id, c.id) << c.line;
        // Only type steps carry text; checking it shows the control word is used up before the
        // text begins, whichever of the three forms named it.
        if (c.kind == K::Type) {
            EXPECT_EQ(steps[0].text, "harbour?74") << c.line;
        }
    }
}

TEST(Script, MistakesNameTheirLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"press\n", "line 1: press needs a control name or id"},
        {"menu 70000\n", "line 1: menu needs a menu command name or id (0-65535)"},
        {"press 12ab\n", "line 1: press needs a control name or id"},
        {"press 1\ntype\n", "line 2: type needs a control name or id (0-65535), then the text"},
        {"press 1\ntype x hello\n", "line 2: unknown control name \"x\""},
        {"\npress donwload\n", "line 2: unknown control name \"donwload\""},
        {"press Download\n", "line 1: unknown control name \"Download\""},  // short names are lower case
        {"menu advanced-options\n", "line 1: unknown menu command name \"advanced-options\""},
        {"press ID_OPTIONS_ADVANCED\n", "line 1: ID_OPTIONS_ADVANCED is a menu command; press needs a control"},
        {"type flash-chip-0 x\n", "line 1: flash-chip-0 is a menu command; type needs a control"},
        {"menu download\n", "line 1: download is a control; menu needs a menu command"},
        {"answer maybe\n", "line 1: unknown answer \"maybe\""},
        {"wait\n", "line 1: wait needs the text"},
        {"expect\n", "line 1: expect needs the text"},
        {"expect-none\n", "line 1: expect-none needs the text"},
        {"wait-box\n", "line 1: wait-box needs the text"},
        {"expect-no-box\n", "line 1: expect-no-box needs the text"},
        {"expect-printer\n", "line 1: expect-printer needs a printer number, then KEY=VALUE pairs"},
        {"expect-printer 1\n", "line 1: expect-printer needs a printer number, then KEY=VALUE pairs"},
        {"expect-file /tmp/x.png\n", "line 1: expect-file needs a file name, then its least size in bytes"},
        {"expect-file 1000\n", "line 1: expect-file needs a file name"},
        {"expect-file /tmp/x.png -1\n", "line 1: expect-file needs a file name"},
        {"timeout 0\n", "line 1: timeout needs a number of seconds"},
        {"quit now\n", "line 1: quit takes an exit status"},
        {"\n\nclick 5\n", "line 3: unknown step \"click\""},
        {"plug\n", "line 1: plug needs a --sim text"},
        {"unplug\n", "line 1: unplug needs a device number"},
    };
    for (const auto& [text, message] : cases) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(ParseScript(text, steps, error)) << text;
        // rfind at position 0 is a prefix test, so the parser may add more after the listed words
        // without breaking the case.
        EXPECT_EQ(error.rfind(message, 0), 0u) << text << " -> " << error;
    }
}

// The checks of what a workflow leaves behind: the lamp, a control's text, a deleted file.
TEST(Script, StateChecksAreReadWithTheirArguments)
{
    std::vector<ScriptStep> steps;
    std::string error;
    // expect-lamp stores off as 0 and on as 1 in number; expect-text takes a control, by name or
    // id, and keeps the rest of the line as the expected text.
    ASSERT_TRUE(ParseScript("expect-lamp off\nexpect-lamp on\nexpect-text loop-counters Good: 3, Bad: 1\n"
                            "expect-text 10247 No Firmware File Selected\nexpect-no-file /tmp/a b-tmp.dfu\n",
                            steps, error))
        << error;
    ASSERT_EQ(steps.size(), 5u);
    using K = ScriptStep::Kind;
    EXPECT_EQ(steps[0].kind, K::ExpectLamp);
    EXPECT_EQ(steps[0].number, 0);
    EXPECT_EQ(steps[1].number, 1);
    EXPECT_EQ(steps[2].kind, K::ExpectText);
    EXPECT_EQ(steps[2].id, 10257u);
    EXPECT_EQ(steps[2].text, "Good: 3, Bad: 1");
    EXPECT_EQ(steps[3].id, 10247u);
    EXPECT_EQ(steps[3].text, "No Firmware File Selected");
    EXPECT_EQ(steps[4].kind, K::ExpectNoFile);
    EXPECT_EQ(steps[4].text, "/tmp/a b-tmp.dfu");

    const std::pair<const char*, const char*> mistakes[] = {
        {"expect-lamp\n", "line 1: expect-lamp needs on or off"},
        {"expect-lamp blinking\n", "line 1: expect-lamp needs on or off"},
        {"expect-text\n", "line 1: expect-text needs a control name or id"},
        {"expect-text options-advanced x\n", "line 1: options-advanced is a menu command; expect-text needs a control"},
        {"expect-no-file\n", "line 1: expect-no-file needs a file name"},
    };
    for (const auto& [text, message] : mistakes) {
        // steps is reused without clearing between cases; only the return value and the error
        // message are checked.
        EXPECT_FALSE(ParseScript(text, steps, error)) << text;
        EXPECT_EQ(error.rfind(message, 0), 0u) << text << " -> " << error;
    }
}

// The cases show the short form: the IDC_, ID_ or ID prefix dropped, the rest in lower case with
// underscores turned into hyphens, e.g. IDC_VERSION_1 gives version-1 and IDCANCEL gives cancel.
TEST(ScriptNames, ShortFormRule)
{
    const std::pair<const char*, const char*> cases[] = {
        {"IDC_CLEAR_WINDOW", "clear-window"}, {"ID_OPTIONS_ADVANCED", "options-advanced"}, {"IDOK", "ok"},
        {"IDC_VERSION_1", "version-1"},       {"IDCANCEL", "cancel"},
    };
    for (const auto& [name, shortName] : cases) EXPECT_EQ(ShortScriptName(name), shortName) << name;
}

// The ids of a resource header as written there: NAME -> value, for IDC_ and ID_ constants.
std::map<std::string, long> ConstantsOf(const std::string& header)
{
    // The header is read from the source tree named by KESTRUN_SOURCE_DIR; a missing file gives an
    // empty stream and so an empty map, which the caller reports as not read.
    std::ifstream in(std::string(KESTRUN_SOURCE_DIR) + "/" + header);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    std::map<std::string, long> ids;
    // Only lines of the form constexpr UINT NAME = value; match, and only for names starting IDC_
    // or ID_, so IDOK and IDCANCEL are not collected. Group 1 is the name, group 3 the value.
    std::regex constant(R"(constexpr\s+UINT\s+((IDC|ID)_\w+)\s*=\s*(\w+)\s*;)");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), constant); it != std::sregex_iterator(); ++it)
        ids[(*it)[1]] = std::stol((*it)[3], nullptr, 0);
    return ids;
}

// An id added to a resource header without a name here would be out of a script's reach.
TEST(ScriptNames, EveryResourceIdHasItsNameAndShortForm)
{
    for (const char* header : {"panel/resource.h", "host/resource.h"}) {
        auto ids = ConstantsOf(header);
        EXPECT_FALSE(ids.empty()) << header << " was not read";
        for (const auto& [name, value] : ids) {
            // Each collected constant must be found by its full name with the same value.
            const ScriptName* byName = FindScriptName(name);
            ASSERT_NE(byName, nullptr) << name << " of " << header << " is missing from the script names";
            EXPECT_EQ(byName->id, static_cast<UINT>(value)) << name;
            // A name is a menu command exactly when it starts with ID_; IDC_ names do not match
            // that prefix, so they must be controls.
            EXPECT_EQ(byName->menuCommand, name.rfind("ID_", 0) == 0) << name;
            // The short form must also resolve, and to the same id, so both spellings a script may
            // use reach the control.
            const ScriptName* byShort = FindScriptName(ShortScriptName(name));
            ASSERT_NE(byShort, nullptr) << name;
            EXPECT_EQ(byShort->id, static_cast<UINT>(value)) << name << " as " << ShortScriptName(name);
        }
    }
    // A name stands for one id: two resource names with the same short form would be ambiguous.
    std::map<std::string, UINT> seen;
    // emplace keeps the first id seen for a name; a later entry with that name passes only if its
    // id is the same, so repeats are allowed but conflicts fail.
    for (const ScriptName& n : ScriptNames()) {
        auto [it, fresh] = seen.emplace(n.name, n.id);
        EXPECT_TRUE(fresh || it->second == n.id) << n.name << " stands for " << it->second << " and " << n.id;
    }
}

// A script is read only from a regular file of bounded size, and parsed in time proportional to
// its length: one very long line is refused by its length alone, never laid out in the window.
TEST(Script, ReadingAndParsingAreBounded)
{
    char folderTemplate[] = "/tmp/kestrun-script-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    const std::string fifo = folder + "/pipe", big = folder + "/big", plain = folder + "/plain";
    // A named pipe with no writer would block a plain open for reading, so this case passes only
    // if the reader refuses it by its file type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(plain) << "note hello\nquit\n";
    // One byte over kMaxScriptBytes; the expected message gives that limit as 1048576 bytes.
    std::ofstream(big) << std::string(kMaxScriptBytes + 1, '#');
    struct Case {
        std::string path;
        bool read;
        std::string error;
    };
    const Case cases[] = {
        {plain, true, ""},
        {fifo, false, "cannot read the script: not a regular file"},
        {big, false, "the script is larger than 1048576 bytes"},
        {folder, false, "cannot read the script: it is a folder, not a file"},
        {folder + "/none", false, "cannot read the script: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text, error;
        EXPECT_EQ(ReadScriptFile(c.path, text, error), c.read);  // a FIFO would block here
        EXPECT_EQ(error, c.error);
        if (c.read) {
            EXPECT_EQ(text, "note hello\nquit\n");
        }
    }
    std::system(("rm -rf '" + folder + "'").c_str());

    std::vector<ScriptStep> steps;
    std::string error;
    const std::string longest = "note " + std::string(kMaxScriptLineLength - 5, 'x');
    EXPECT_TRUE(ParseScript(longest + "\n", steps, error)) << error;
    EXPECT_FALSE(ParseScript("note ok\n" + longest + "x\n", steps, error));
    EXPECT_EQ(error, "line 2: longer than 4096 characters");
    EXPECT_FALSE(ParseScript("note " + std::string(2u << 20, 'x'), steps, error));
    EXPECT_EQ(error, "line 1: longer than 4096 characters");

    // The largest script of the longest lines, of words and of blanks, each parsed at once.
    std::string answers = "answer";
    while (answers.size() + 4 <= kMaxScriptLineLength) answers += " yes";
    // Three shapes of full-length line: the note of 4096 characters; "answer" plus as many " yes"
    // as fit (6 + 4 × 1022 = 4094, since one more gives 4098); and 4089 blanks before "note x"
    // (4095).
    for (const std::string& line : {longest, answers, std::string(kMaxScriptLineLength - 7, ' ') + "note x"}) {
        std::string text;
        while (text.size() + line.size() + 1 <= kMaxScriptBytes) text += line + "\n";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ParseScript(text, steps, error)) << error;
        // Ten seconds is a loose bound that work growing faster than the text's length would break
        // at this size.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(CommandLine, OptionsAndTheirMistakes)
{
    HostOptions o;
    std::string error;
    ASSERT_TRUE(ParseHostOptions({"--sim", "dfu", "--headless", "--trace-stdout", "--screenshot", "a.png", "--time-scale", "50",
                                  "--script", "s.txt", "--answer", "yes"},
                                 o, error));
    EXPECT_EQ(o.sim, "dfu");
    EXPECT_TRUE(o.headless && o.traceStdout);
    EXPECT_EQ(o.screenshot, "a.png");
    EXPECT_EQ(o.timeScale, 50);
    EXPECT_EQ(o.script, "s.txt");
    // --answer yes is stored as the dialog result IDYES.
    EXPECT_EQ(o.answer, IDYES);

    // Each argument list must be refused: a missing value, a word, zero, 1e5 which is not a plain
    // integer, 1001 above the bound, an unknown answer and an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {"--sim"},         {"--time-scale", "fast"}, {"--time-scale", "0"}, {"--time-scale", "1e5"},
        {"--time-scale", "1001"}, {"--answer", "retry"},  {"--frobnicate"}};
    for (const auto& args : bad) {
        HostOptions x;
        EXPECT_FALSE(ParseHostOptions(args, x, error)) << args[0];
        // Only that some message was set is checked, not its wording.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
