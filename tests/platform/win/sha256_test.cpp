/*
 * Checks platform::Sha256Hex against fixed digests for in-memory messages, and
 * platform::Sha256HexOfFile against the same million-'a' digest read back from a file on disk. The
 * file test also expects an empty optional for a path that does not exist and for a directory.
 * Each file test runs in a fresh temporary folder that the fixture creates before the test and
 * deletes after it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/win/sha256.h"

namespace {

// The FIPS 180-2 examples and the empty message.
TEST(Sha256, StandardVectors)
{
    // Each case pairs a message with its expected lowercase hex digest; EXPECT_EQ compares the
    // returned std::string with the C string by content.
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Only the first 20 characters go into the trace, so a failure on the million-byte case
        // does not print the whole message.
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(platform::Sha256Hex(c.message.data(), c.message.size()), c.digest);
    }
}

struct FileFolder : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kestrun-sha256-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    // The folder name is quoted for the shell, and rm -rf removes it together with anything the
    // test wrote into it.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// A file longer than one read buffer is digested whole; a file that is not there has no digest.
TEST_F(FileFolder, FileDigestCoversEveryByte)
{
    const std::string path = dir + "/a.bin";
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // the file before the digest reads it.
    std::ofstream(path, std::ios::binary) << std::string(1000000, 'a');
    EXPECT_EQ(platform::Sha256HexOfFile(path), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(platform::Sha256HexOfFile(dir + "/missing.bin"), std::nullopt);
    // Passing the folder itself must also give no digest, the same as passing a missing file.
    EXPECT_EQ(platform::Sha256HexOfFile(dir), std::nullopt);
}

}  // namespace
