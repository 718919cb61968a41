/*
 * Checks platform::AppendWholeLine, which appends a record to a file as one whole line. It creates
 * the file, adds a newline only when one is missing, starts a fresh line after a torn one, refuses
 * a folder or a missing parent, and keeps concurrent writers from mixing their lines. Each test
 * runs in its own temporary folder, made in SetUp and removed in TearDown, and Lines reads the
 * file back split on newlines.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/append_line.h"

namespace {

struct AppendLine : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/kestrun-append-XXXXXX";
        // mkdtemp replaces the X's in place and returns the folder it created.
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::vector<std::string> Lines(const std::string& path)
    {
        std::ifstream in(path);
        std::vector<std::string> lines;
        // getline drops each newline, and a last line without one is still returned, so a torn end
        // would show up as a line of its own.
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

TEST_F(AppendLine, CreatesAppendsAndRepairsATornEnd)
{
    const std::string path = dir + "/log.jsonl";
    ASSERT_TRUE(platform::AppendWholeLine(path, "first"));
    ASSERT_TRUE(platform::AppendWholeLine(path, "second\n"));  // no second newline
    // A writer that ran out of space left half a line: the next record still gets a line of its own.
    std::ofstream(path, std::ios::app) << "{\"torn";
    ASSERT_TRUE(platform::AppendWholeLine(path, "third"));
    EXPECT_EQ(Lines(path), (std::vector<std::string>{"first", "second", "{\"torn", "third"}));
}

TEST_F(AppendLine, RefusesAFolderAndAMissingFolder)
{
    EXPECT_FALSE(platform::AppendWholeLine(dir, "x"));
    // The parent folders do not exist, and they are not created.
    EXPECT_FALSE(platform::AppendWholeLine(dir + "/no/such/log", "x"));
}

// Eight writers with long lines at once: every line arrives whole, none lost.
TEST_F(AppendLine, ConcurrentWritersNeverInterleave)
{
    const std::string path = dir + "/log.jsonl";
    constexpr int kWriters = 8, kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i)
                EXPECT_TRUE(platform::AppendWholeLine(path, std::string(2000, static_cast<char>('a' + w)) + std::to_string(i)));
        });
    for (auto& t : writers) t.join();
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kLines));
    std::vector<int> counts(kWriters, 0);
    for (const auto& l : lines) {
        const char c = l.front();
        ASSERT_GE(c, 'a');
        ASSERT_LT(c, 'a' + kWriters);
        // The first other character must be the index's first digit, at 2000; an earlier one means
        // another writer's bytes got in.
        EXPECT_EQ(l.find_first_not_of(c), 2000u) << "a line mixed with another";
        ++counts[c - 'a'];
    }
    for (int n : counts) EXPECT_EQ(n, kLines);
}

}  // namespace
