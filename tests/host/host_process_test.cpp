// KESTRUN as a process: one instance at a time, the plug-in named when it is missing, the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include <signal.h>

#include "platform/win/clock.h"
#include "tests/host/process_helper.h"

namespace {
using namespace kestrun_test;

class HostProcess : public ::testing::Test {
protected:
    void SetUp() override { home = MakeTempFolder(); }
    void TearDown() override { std::system(("rm -rf '" + home + "'").c_str()); }
    std::string Exe() { return BinDir() + "/KESTRUN"; }
    std::string home;
};

TEST_F(HostProcess, SecondInstanceIsRefusedWithoutAWindow)
{
    std::ofstream(home + "/hold.kscript") << "timeout 120\nwait this line never comes\n";
    Child first = Start(Exe(), BinDir(), home,
                        {"--headless", "--screenshot", home + "/first.png", "--script", home + "/hold.kscript"}, "first");
    // The first one holds the lock once its panel is shown (its screenshot is written then).
    bool ready = false;
    for (int i = 0; i < 1500 && !ready; ++i) {
        ready = FileExists(home + "/first.png");
        if (!ready) Sleep(20);
    }
    ASSERT_TRUE(ready) << ReadFile(first.stderrPath);

    Child second = Start(Exe(), BinDir(), home, {"--headless", "--screenshot", home + "/second.png"}, "second");
    EXPECT_EQ(Finish(second), 1);
    EXPECT_EQ(ReadFile(second.stderrPath), "KESTRUN: Another KESTRUN instance is already running.\n");
    EXPECT_FALSE(FileExists(home + "/second.png"));

    ::kill(first.pid, SIGTERM);
    Finish(first);

    // The lock goes with the process that held it.
    std::ofstream(home + "/quit.kscript") << "quit\n";
    Child third = Start(Exe(), BinDir(), home, {"--headless", "--script", home + "/quit.kscript"}, "third");
    EXPECT_EQ(Finish(third), 0) << ReadFile(third.stderrPath);
}

// A folder with its own copy of the program and its libraries, so the plug-in found there is
// the one loaded.
TEST_F(HostProcess, MissingOrBrokenPluginIsNamedAndEndsStartUp)
{
    std::string app = home + "/app";
    ::mkdir(app.c_str(), 0700);
    for (const char* f : {"KESTRUN", "libkestrun_ui.so", "libkestrun_win.so"})
        ASSERT_EQ(std::system(("cp '" + BinDir() + "/" + f + "' '" + app + "/'").c_str()), 0);

    struct Case {
        const char* name;
        const char* prepare;  // shell command run in the app folder
        const char* message;
    };
    const Case cases[] = {
        {"missing", "rm -f Tamsel.so", "KESTRUN: The plug-in Tamsel.so was not found beside the program ("},
        {"not a library", "echo not a library > Tamsel.so", "KESTRUN: The plug-in Tamsel.so could not be loaded: "},
        {"no factory", "cp libkestrun_win.so Tamsel.so", "KESTRUN: The plug-in Tamsel.so has no GetUIPluginHandle export."},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system(("cd '" + app + "' && " + c.prepare).c_str()), 0);
        Child run = Start(app + "/KESTRUN", app, home, {"--headless"}, "plugin");
        EXPECT_EQ(Finish(run), 1) << c.name;
        std::string err = ReadFile(run.stderrPath);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.name << ": " << err;
    }
}

// Started from another folder (a menu, a terminal elsewhere), the program finds its plug-in
// beside itself.
TEST_F(HostProcess, StartsFromAnyFolder)
{
    std::ofstream(home + "/quit.kscript") << "quit\n";
    const std::string program = std::filesystem::absolute(BinDir() + "/KESTRUN").string();
    Child run = Start(program, home, home, {"--headless", "--script", home + "/quit.kscript"}, "elsewhere");
    EXPECT_EQ(Finish(run), 0) << ReadFile(run.stderrPath);
}

TEST_F(HostProcess, CommandLineHelpAndMistakes)
{
    Child help = Start(Exe(), BinDir(), home, {"--help"}, "help");
    EXPECT_EQ(Finish(help), 0);
    std::string usage = ReadFile(help.stdoutPath);
    for (const char* option : {"--sim", "--headless", "--answer", "--trace-stdout", "--screenshot", "--time-scale", "--script"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;

    Child version = Start(Exe(), BinDir(), home, {"--version"}, "version");
    EXPECT_EQ(Finish(version), 0);
    EXPECT_EQ(ReadFile(version.stdoutPath),
              "KESTRUN Application 2.2.8.0\n"
              "KESTRUN DFU Downloader Application\n"
              "File version: 2.2.8.0\n"
              "Product version: 2.2.8.0\n"
              "Internal name: KESTRUN\n"
              "Original file name: KESTRUN.EXE\n");

    Child bad = Start(Exe(), BinDir(), home, {"--time-scale", "0.5"}, "bad");
    EXPECT_EQ(Finish(bad), 2);
    EXPECT_NE(ReadFile(bad.stderrPath).find("--time-scale needs a number of at least 1"), std::string::npos);

    std::ofstream(home + "/broken.kscript") << "press 10224\nfly away\n";
    Child script = Start(Exe(), BinDir(), home, {"--headless", "--script", home + "/broken.kscript"}, "script");
    EXPECT_EQ(Finish(script), 3);
    EXPECT_NE(ReadFile(script.stderrPath).find("line 2: unknown step \"fly\""), std::string::npos);
}

// Inputs the program cannot honour end the run at once with their status and the reason: a
// script that is a FIFO (it would wait for a writer before any window exists) or too large, a
// time scale faster than the clock can keep, a screenshot that cannot be saved.
TEST_F(HostProcess, InputsItCannotHonourEndTheRunWithTheirStatus)
{
    const std::string fifo = home + "/pipe.kscript";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream big(home + "/big.kscript");
        big << "note " << std::string(2u << 20, 'x') << "\nquit\n";
    }
    ::mkdir((home + "/shots").c_str(), 0700);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--headless", "--script", fifo}, 3, "cannot read the script: not a regular file"},
        {{"--headless", "--script", home + "/shots"}, 3, "cannot read the script: it is a folder, not a file"},
        {{"--headless", "--script", home + "/big.kscript"}, 3, "the script is larger than 1048576 bytes"},
        {{"--headless", "--time-scale", "1e5"}, 2, "--time-scale needs a number of at least 1 and at most 1000"},
        {{"--headless", "--screenshot", home + "/shots"}, 2, "KESTRUN: --screenshot: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        Child run = Start(Exe(), BinDir(), home, c.args, "odd");
        EXPECT_EQ(FinishWithin(run, 60), c.status);
        EXPECT_NE(ReadFile(run.stderrPath).find(c.says), std::string::npos) << ReadFile(run.stderrPath);
    }
}

// Without a display the toolkit would abort; the program says what is missing instead, and
// --headless still runs there.
TEST_F(HostProcess, NoDisplayIsSaidUnlessHeadless)
{
    std::ofstream(home + "/quit.kscript") << "quit\n";
    const std::vector<const char*> noDisplay{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    Child windowed = Start(Exe(), BinDir(), home, {"--script", home + "/quit.kscript"}, "windowed", noDisplay);
    EXPECT_EQ(FinishWithin(windowed, 60), 1);
    EXPECT_NE(ReadFile(windowed.stderrPath).find("KESTRUN: no display to show the window on"), std::string::npos)
        << ReadFile(windowed.stderrPath);
    Child headless = Start(Exe(), BinDir(), home, {"--headless", "--script", home + "/quit.kscript"}, "headless", noDisplay);
    EXPECT_EQ(FinishWithin(headless, 60), 0) << ReadFile(headless.stderrPath);
}

TEST_F(HostProcess, FailedStepsEndTheRunWithAClearMessage)
{
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"timeout 1\nwait nobody writes this\n", "line 2: no trace line containing \"nobody writes this\" within 1 s"},
        {"press 10224\n", "line 1: button 10224 is not visible and enabled"},  // Clear Window is an Advanced control
        {"menu 4242\n", "line 1: menu command 4242 is not in the menu"},
        {"plug dfu:model=nosuch\n", "line 1: "},
        {"unplug 3\n", "line 1: no simulated device number \"3\" (0 plugged in so far)"},
        {"press clear-window\n", "line 1: button 10224 is not visible and enabled (clear-window)"},
        {"note written\nexpect written\nexpect never written\n", "line 3: no trace line so far contains \"never written\""},
        // The lines the last wait went through, the one it found included.
        {"note mark-alpha\nnote mark-beta\nwait mark-beta\nexpect-none mark-alpha\n",
         "line 4: trace line \"mark-alpha\" contains \"mark-alpha\""},
        {"expect-file /nonexistent/shot.png 1\n", "line 1: no file /nonexistent/shot.png"},
        {"timeout 1\nwait-box Device Not Present\n", "line 2: no message box containing \"Device Not Present\" within 1 s"},
        // Device Descriptor with no printer listed says so in a box.
        {"menu options-advanced\ntype password harbour?74\npress ok\npress device-descriptor\n"
         "wait-box Error: Device Not Present\nexpect-no-box Not Present\n",
         "line 6: a message box was shown: Error: Device Not Present"},
    };
    for (const Case& c : cases) {
        std::ofstream(home + "/fail.kscript") << c.script;
        Child run = Start(Exe(), BinDir(), home, {"--headless", "--script", home + "/fail.kscript"}, "fail");
        EXPECT_EQ(Finish(run), 3) << c.script;
        EXPECT_NE(ReadFile(run.stderrPath).find(c.message), std::string::npos) << ReadFile(run.stderrPath);
    }
}

// The checks of a script that hold let the run end normally, and a screenshot is a file that can
// be checked.
TEST_F(HostProcess, ChecksThatHoldEndTheRunNormally)
{
    std::ofstream(home + "/pass.kscript") << "note mark-alpha\n"
                                             "note mark-beta\n"
                                             "wait mark-alpha\n"
                                             "expect mark-beta\n"
                                             "expect-none mark-beta\n"
                                             "wait mark-beta\n"
                                             "expect-none nobody wrote this\n"
                                             "expect-no-box Error\n"
                                             "screenshot "
                                          << home << "/shot.png\nexpect-file " << home << "/shot.png 1000\nquit\n";
    Child run = Start(Exe(), BinDir(), home, {"--headless", "--script", home + "/pass.kscript"}, "pass");
    EXPECT_EQ(Finish(run), 0) << ReadFile(run.stderrPath);
    EXPECT_EQ(ReadFile(run.stderrPath), "");
}

}  // namespace
