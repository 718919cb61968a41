// Parsing of the automation script and of the command line.
#include <gtest/gtest.h>

#include "host/options.h"
#include "host/script.h"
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
                            "quit 4\n",
                            steps, error))
        << error;
    ASSERT_EQ(steps.size(), 14u);
    using K = ScriptStep::Kind;
    EXPECT_EQ(steps[0].kind, K::Menu);
    EXPECT_EQ(steps[0].id, 32893u);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[1].kind, K::Type);
    EXPECT_EQ(steps[1].id, 10257u);
    EXPECT_EQ(steps[1].text, "harbour?74 with blanks");
    EXPECT_EQ(steps[2].kind, K::Press);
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
}

TEST(Script, MistakesNameTheirLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"press\n", "line 1: press needs a control or command id"},
        {"menu 70000\n", "line 1: menu needs a control or command id"},
        {"press 1\ntype x hello\n", "line 2: type needs a control id"},
        {"answer maybe\n", "line 1: unknown answer \"maybe\""},
        {"wait\n", "line 1: wait needs the text"},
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
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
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
    EXPECT_EQ(o.answer, IDYES);

    const std::vector<std::vector<std::string>> bad = {
        {"--sim"}, {"--time-scale", "fast"}, {"--time-scale", "0"}, {"--answer", "retry"}, {"--frobnicate"}};
    for (const auto& args : bad) {
        HostOptions x;
        EXPECT_FALSE(ParseHostOptions(args, x, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
