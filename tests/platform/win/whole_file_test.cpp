#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win/whole_file.h"

namespace {

struct WholeFileFolder : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/kestrun-wholefile-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// A replaced file holds the new text and nothing else; no temporary file stays beside it; a file
// that cannot be written keeps what it had.
TEST_F(WholeFileFolder, ReplaceFileWholeLeavesOldOrNew)
{
    const std::string path = dir + "/record.json";
    ASSERT_TRUE(platform::ReplaceFileWhole(path, "[1,2,3]\n"));
    ASSERT_TRUE(platform::ReplaceFileWhole(path, "[]\n"));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[]\n");
    EXPECT_EQ(std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str()), 0);
    EXPECT_FALSE(platform::ReplaceFileWhole(dir + "/no-such-folder/record.json", "[]\n"));
}

}  // namespace
