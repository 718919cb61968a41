// The select step and --result-json as the script reader and the command line take them.
#include <gtest/gtest.h>

#include "host/options.h"
#include "host/script.h"

namespace {

TEST(ScriptSelect, FormsAreReadAndMistakesNamed)
{
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(ParseScript("select 2\nselect all\nselect serial=SIMPort_#0002.Hub_#0001\n", steps, error)) << error;
    ASSERT_EQ(steps.size(), 3u);
    for (const ScriptStep& s : steps) EXPECT_EQ(s.kind, ScriptStep::Kind::Select);
    EXPECT_EQ(steps[0].text, "2");
    EXPECT_EQ(steps[1].text, "all");
    EXPECT_EQ(steps[2].text, "serial=SIMPort_#0002.Hub_#0001");  // a '#' inside a line is no comment

    // Which rows exist is known when the step runs; a form that can never name one is a mistake.
    for (const char* bad : {"select\n", "select 0\n", "select -1\n", "select two\n", "select serial=\n", "select All\n"}) {
        steps.clear();
        EXPECT_FALSE(ParseScript(bad, steps, error)) << bad;
        EXPECT_EQ(error, "line 1: select needs a row number (from 1), \"all\" or serial=SERIAL") << bad;
    }
}

TEST(ScriptSelect, ResultJsonOption)
{
    HostOptions o;
    std::string error;
    ASSERT_TRUE(ParseHostOptions({"--headless", "--result-json", "/tmp/r.json"}, o, error)) << error;
    EXPECT_EQ(o.resultJson, "/tmp/r.json");
    HostOptions x;
    EXPECT_FALSE(ParseHostOptions({"--result-json"}, x, error));
    EXPECT_EQ(error, "--result-json needs a value");
}

}  // namespace
