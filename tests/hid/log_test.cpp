/*
 * Checks the log file: its default place under XDG_STATE_HOME, the header and line format, that
 * messages to an unwritable path are dropped, and that lines from several threads never mix. Each
 * test writes into its own temporary folder, which SetUp empties and TearDown removes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "hid/brantor.h"
#include "hid/utility.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random seed and test name give each test of a run its own folder; remove_all clears
        // anything a crashed run left there.
        dir = fs::temp_directory_path() / ("brantor_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Runs first in this program: the default is read when the log is first used.
TEST_F(LogFile, DefaultsToDebugDDInTheStateFolder)
{
    // Must be set before anything logs, because the default path is read on first use.
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_EQ(fs::path(CUtility::LogFilePath()), dir / "KESTRUN" / "debugDD.log");
    char text[] = "hello";
    CBrantor::LogMessage(text, 0);
    EXPECT_NE(ReadAll(dir / "KESTRUN" / "debugDD.log").find("\n--> hello"), std::string::npos);
}

TEST_F(LogFile, HeaderComesFirstAndLinesFollowTheFormat)
{
    CUtility::SetLogFilePath((dir / "a.log").string());
    char first[] = "first line";
    char second[] = "second line";
    CBrantor::LogMessage(first, 0);
    CBrantor::LogMessage(second, 1);
    // A second argument of 1 puts an hh:mm:ss stamp after the marker and 0 leaves it out; the
    // header starts with two newlines.
    const std::regex expected(
        "\n\nlogfile opened on \\d\\d/\\d\\d/\\d\\d , handle = [0-9a-f]+, debug = 1\n"
        "\n--> first line"
        "\n--> \\d\\d:\\d\\d:\\d\\d second line");
    std::string got = ReadAll(dir / "a.log");
    EXPECT_TRUE(std::regex_match(got, expected)) << got;

    // An unwritable file drops messages quietly.
    CUtility::SetLogFilePath((dir / "missing" / "b.log").string());
    CBrantor::LogMessage(first, 1);
    // The missing folder is not created, so nothing is written.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(LogFile, ConcurrentCallersNeverMixWithinALine)
{
    CUtility::SetLogFilePath((dir / "c.log").string());
    constexpr int kThreads = 4, kLines = 200;
    std::vector<HANDLE> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.push_back(platform::StartThread([t] {
            // Thread t repeats its own letter, 'a' to 'd' for four threads, 100 times, so a mixed
            // line shows foreign letters.
            std::string text = "thread " + std::to_string(t) + " " + std::string(100, static_cast<char>('a' + t));
            // i % 2 alternates between stamped and unstamped lines.
            for (int i = 0; i < kLines; ++i) CUtility::LogMessage(text.c_str(), i % 2);
            return DWORD{0};
        }));
    for (HANDLE h : threads) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    std::string got = ReadAll(dir / "c.log");
    const std::regex line("(\\d\\d:\\d\\d:\\d\\d )?thread (\\d) ([a-d]{100})");
    // Entries are split on the five-character marker "\n--> "; at + 5 is where an entry's text
    // begins.
    std::size_t count = 0, at = got.find("\n--> ");
    while (at != std::string::npos) {
        std::size_t next = got.find("\n--> ", at + 5);
        // The last entry has no following marker and runs to the end of the file.
        std::string one = got.substr(at + 5, next == std::string::npos ? std::string::npos : next - at - 5);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        // The letters must belong to the thread number in the same line.
        EXPECT_EQ(m[3].str(), std::string(100, static_cast<char>('a' + std::stoi(m[2].str()))));
        ++count;
        at = next;
    }
    // 4 × 200 = 800 entries, so no line was lost or merged.
    EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
