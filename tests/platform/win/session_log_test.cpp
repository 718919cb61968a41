// The session log: one UTF-8 file per run, records with their times, the newest runs kept.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/win/session_log.h"

namespace {

namespace fs = std::filesystem;

class SessionLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = fs::temp_directory_path() / ("kestrun-log-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        const char* previous = std::getenv("XDG_STATE_HOME");
        saved = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_STATE_HOME", home.c_str(), 1);
        folder = platform::SessionLogFolder();
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        if (saved)
            ::setenv("XDG_STATE_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        fs::remove_all(home);
    }
    // A log of an earlier run, named as the program names them, of 'bytes' bytes.
    std::string Earlier(const std::string& program, int minute, std::size_t bytes = 10)
    {
        char name[96];
        std::snprintf(name, sizeof name, "%s-20260101T10%02d00.000Z-%d.log", program.c_str(), minute, 100 + minute);
        std::ofstream(folder + "/" + name) << std::string(bytes, 'x');
        return name;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const auto& p : platform::SessionLogsNewestFirst(folder)) names.push_back(fs::path(p).filename().string());
        return names;
    }

    fs::path home;
    std::string folder;
    std::optional<std::string> saved;
};

// Newest first by the time in the name, whichever program wrote it; the oldest go first when
// more than the runs or the bytes kept are there, and the named log never goes.
TEST_F(SessionLog, RotationKeepsTheNewestRunsWithinTheirBytes)
{
    for (int m = 0; m < 55; ++m) Earlier(m % 2 ? "kestrun-dfu" : "KESTRUN", m);
    const auto all = Names();
    ASSERT_EQ(all.size(), 55u);
    EXPECT_EQ(all.front(), "KESTRUN-20260101T105400.000Z-154.log");
    EXPECT_EQ(all[1], "kestrun-dfu-20260101T105300.000Z-153.log");
    EXPECT_EQ(all.back(), "KESTRUN-20260101T100000.000Z-100.log");

    platform::PruneSessionLogs(folder, 50, 1 << 20);
    auto kept = Names();
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front(), all.front());
    EXPECT_EQ(kept.back(), all[49]);

    // Bytes: three 400-byte logs fit in 1000, the fourth does not.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string oldest = Earlier("KESTRUN", 1, 400);
    for (int m = 2; m <= 5; ++m) Earlier("KESTRUN", m, 400);
    platform::PruneSessionLogs(folder, 50, 1000);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"KESTRUN-20260101T100500.000Z-105.log", "KESTRUN-20260101T100400.000Z-104.log"}));
    // The log named to keep stays, though it alone is over the bytes.
    const std::string big = Earlier("KESTRUN", 9, 5000);
    platform::PruneSessionLogs(folder, 50, 1000, folder + "/" + big);
    EXPECT_EQ(Names(), std::vector<std::string>{big});
}

// A run's log: the header, records with UTC times in UTF-8 (the design's © converted, a name's
// bytes kept, line breaks as \n), the closing record; with 50 logs there before, 50 after.
TEST_F(SessionLog, ARunWritesItsRecordsAndTakesTheOldestRunsPlace)
{
    for (int m = 0; m < 50; ++m) Earlier("KESTRUN", m);
    const std::string path = platform::StartSessionLog("kestrun-dfu", "kestrun-dfu 1.0: kestrun-dfu list");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(home) / "KESTRUN" / "logs");
    EXPECT_EQ(platform::StartSessionLog("kestrun-dfu", "again"), path);  // one log per run
    platform::SessionLogLine("trace", "\xA9QRN2003 Main");
    platform::SessionLogLine("box", "Error: Device Not Present\r\nsecond line -> OK");
    platform::SessionLogLine("file",
                             "Pr\xC3\xBC"
                             "f \xE6\x97\xA5.dfu \xFF",
                             platform::NonUtf8::Escape);
    platform::StopSessionLog("exit status 0");
    platform::SessionLogLine("trace", "after the end");  // no log runs: nothing

    auto names = Names();
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names.front(), fs::path(path).filename().string());
    EXPECT_EQ(std::count(names.begin(), names.end(), "KESTRUN-20260101T100000.000Z-100.log"), 0);

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u);
    const std::regex record(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\w+) (.*))");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"start", "kestrun-dfu 1.0: kestrun-dfu list"},
        {"trace", "©QRN2003 Main"},
        {"box", "Error: Device Not Present\\nsecond line -> OK"},
        {"file", "Prüf 日.dfu \\xff"},
        {"end", "exit status 0"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, record)) << lines[i];
        EXPECT_EQ(m[1].str(), expected[i].first);
        EXPECT_EQ(m[2].str(), expected[i].second);
    }
}

}  // namespace
