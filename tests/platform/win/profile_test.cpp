#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/win/cstring.h"
#include "platform/win/profile.h"

namespace {

struct TempFolder : ::testing::Test {
    std::string dir;
    std::vector<std::string> reports;
    void SetUp() override
    {
        char tmpl[] = "/tmp/kestrun-profile-XXXXXX";
        dir = mkdtemp(tmpl);
        platform::SetDiagnosticSink([this](const std::string& s) { reports.push_back(s); });
    }
    void TearDown() override
    {
        platform::SetDiagnosticSink(nullptr);
        std::system(("rm -rf " + dir).c_str());
    }
};

TEST_F(TempFolder, ValuesSurviveAReloadAndNoTemporaryFileStays)
{
    std::string path = dir + "/sub/profile.ini";
    {
        platform::IniFile ini(path);
        EXPECT_EQ(ini.Get("Advanced", "PasswordString", "none"), "none");
        ASSERT_TRUE(ini.Set("Advanced", "PasswordString", " with blanks = and equals"));
    }
    platform::IniFile again(path);
    EXPECT_EQ(again.Get("Advanced", "PasswordString"), " with blanks = and equals");
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(std::system(("ls " + dir + "/sub | grep -q tmp").c_str()) == 0, false);
}

TEST_F(TempFolder, CorruptOrUnreadableFileIsReportedOnceAndReadAsFarAsItGoes)
{
    std::string path = dir + "/bad.ini";
    std::ofstream(path) << "garbage line\n[Advanced]\nPasswordString=abc\n[broken\n";
    platform::IniFile ini(path);
    EXPECT_EQ(ini.Get("Advanced", "PasswordString"), "abc");
    EXPECT_EQ(reports.size(), 1u);

    reports.clear();
    mkdir((dir + "/folder.ini").c_str(), 0700);  // a folder where the file should be
    platform::IniFile unreadable(dir + "/folder.ini");
    EXPECT_EQ(unreadable.Get("A", "B", "d"), "d");
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_FALSE(unreadable.Set("A", "B", "x"));
}

TEST(CStringTest, FormatAndSlicing)
{
    CString s;
    s.Format("%d blocks of %s", 3, "4096");
    EXPECT_EQ(s, "3 blocks of 4096");
    EXPECT_EQ(s.Left(1), "3");
    EXPECT_EQ(s.Mid(2, 6), "blocks");
    EXPECT_EQ(s.Right(4), "4096");
    EXPECT_EQ(s.Mid(100), "");
    EXPECT_EQ(s.Find("of"), 9);
    CString path("A\\B.DFU");
    EXPECT_EQ(path.MakeLower(), "a\\b.dfu");
}

}  // namespace
