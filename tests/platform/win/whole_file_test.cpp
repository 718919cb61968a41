#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Links planted at the names a writer might choose for its temporary file are never followed.
TEST_F(WholeFileFolder, PlantedLinksBesideTheFileAreNotWrittenThrough)
{
    const std::string path = dir + "/record.json", victim = dir + "/victim";
    std::ofstream(victim) << "kept";
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> planted = {path + ".tmp." + pid};
    for (int n = 0; n < 20; ++n) planted.push_back(path + "." + pid + "." + std::to_string(n));
    for (const auto& name : planted) ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_TRUE(platform::ReplaceFileWhole(path, "[]\n"));
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "kept");
    std::ifstream record(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>()), "[]\n");
}

}  // namespace
