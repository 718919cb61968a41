/*
 * Gives each test its own folder under the system temp path, with a firmware/ subfolder, and
 * removes it afterwards, along with small helpers that read and write whole files as byte vectors,
 * make bytes from text or a fixed pattern, and list a folder's file names.
 */
#pragma once
// A private scratch folder per test, removed afterwards, and small file helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace testfiles {

using Bytes = std::vector<BYTE>;

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        m_dir = std::filesystem::temp_directory_path() / ("kestrun-fw-test-" + std::to_string(rd()));
        // create_directories also creates m_dir itself, so each test starts with m_dir/firmware
        // present.
        std::filesystem::create_directories(m_dir / "firmware");
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    std::string Host() const { return m_dir.string(); }
    std::filesystem::path m_dir;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE here leaves only WriteBytes, not the calling test, though the failure is still
    // recorded.
    ASSERT_TRUE(out.good()) << path;
}

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file makes the stream fail at once, so the result is an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic filler of a given length.
inline Bytes Pattern(std::size_t n, BYTE seed = 1)
{
    Bytes b(n);
    // For seed 1, byte 8 is 1 + 104 + 1 = 106; the cast wraps larger sums modulo 256.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 13 + (i >> 3));
    return b;
}

// Files in `dir` (names only), to see what an operation left behind.
inline std::vector<std::string> Listing(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted so that comparisons do not depend on the order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testfiles
