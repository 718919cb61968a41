// Whole-file reads into buffers for large images, and the memory under them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/file_bytes.h"
#include "platform/win/large_buffer.h"

namespace {

struct LargeBuffer : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/kestrun-large-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string Write(const std::string& name, const std::vector<BYTE>& bytes)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static std::vector<BYTE> Pattern(std::size_t n)
    {
        std::vector<BYTE> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + i / 4096);
        return v;
    }
};

TEST_F(LargeBuffer, ReadsEveryByteOfFilesAroundTheHugePageSize)
{
    // Below, at and beyond 2 MiB, and a length that leaves the last huge page partly used.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, (std::size_t{2} << 20) - 1,
                                   std::size_t{2} << 20, (std::size_t{5} << 20) + 17}) {
        SCOPED_TRACE(size);
        const auto content = Pattern(size);
        LargeBytes read(3, 0xEE);  // what was there before goes
        bool outOfMemory = true;
        ASSERT_TRUE(ReadWholeFile(Write("f.bin", content), read, &outOfMemory));
        EXPECT_FALSE(outOfMemory);
        ASSERT_EQ(read.size(), size);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), content.begin()));
    }
}

TEST_F(LargeBuffer, FoldersAndMissingFilesAreNotRead)
{
    LargeBytes read(3, 0xEE);
    EXPECT_FALSE(ReadWholeFile(dir, read));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(ReadWholeFile(dir + "/none.bin", read));
    EXPECT_TRUE(read.empty());
}

TEST_F(LargeBuffer, GrowingAndCopyingKeepTheContent)
{
    // A vector on this memory reallocates across the huge-page threshold like any other.
    LargeBytes bytes;
    const auto content = Pattern((std::size_t{3} << 20) + 5);
    for (BYTE b : content) bytes.push_back(b);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), content.begin(), content.end()));
    LargeBytes copy = bytes;
    bytes.assign(10, 1);
    bytes.shrink_to_fit();
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), content.begin(), content.end()));
    EXPECT_EQ(bytes, LargeBytes(10, 1));
}

TEST_F(LargeBuffer, AdviceOnForeignBuffersLeavesThemIntact)
{
    // Unaligned starts and ends, and sizes too small to bother with.
    for (const std::size_t size : {std::size_t{100}, (std::size_t{4} << 20) + 3}) {
        std::vector<BYTE> v = Pattern(size);
        platform::AdviseLargeBuffer(v.data() + 1, v.size() - 1);
        platform::AdviseLargeBuffer(nullptr, size);
        EXPECT_EQ(v, Pattern(size));
    }
}

}  // namespace
