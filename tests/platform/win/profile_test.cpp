/*
 * Tests the settings and helper layer: IniFile loads and saves one file, InstallationSettings
 * merges the file beside the program over the system file and reports each entry's source,
 * SystemSettingsFile follows KESTRUN_SYSCONF, and CacheFolder and IsWritableFolder, plus CString
 * formatting and slicing. The TempFolder fixture gives each test a fresh mkdtemp folder and routes
 * diagnostics into reports, so tests can count what was told to the user; the sink is cleared
 * before the folder is removed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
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
        // Every diagnostic is collected so a test can assert how many came from a case.
        platform::SetDiagnosticSink([this](const std::string& s) { reports.push_back(s); });
    }
    void TearDown() override
    {
        // Cleared first because the lambda captures this fixture.
        platform::SetDiagnosticSink(nullptr);
        std::system(("rm -rf " + dir).c_str());
    }
};

TEST_F(TempFolder, ValuesSurviveAReloadAndNoTemporaryFileStays)
{
    // The sub folder does not exist yet; saving must create it.
    std::string path = dir + "/sub/profile.ini";
    {
        // Its own scope ends this instance before the file is loaded again.
        platform::IniFile ini(path);
        EXPECT_EQ(ini.Get("Advanced", "PasswordString", "none"), "none");
        // A leading blank and an equals sign must survive the round trip unchanged.
        ASSERT_TRUE(ini.Set("Advanced", "PasswordString", " with blanks = and equals"));
    }
    platform::IniFile again(path);
    EXPECT_EQ(again.Get("Advanced", "PasswordString"), " with blanks = and equals");
    EXPECT_TRUE(reports.empty());
    // grep succeeds on any name containing "tmp", so false means the save left no temporary file.
    EXPECT_EQ(std::system(("ls " + dir + "/sub | grep -q tmp").c_str()) == 0, false);
}

TEST_F(TempFolder, CorruptOrUnreadableFileIsReportedOnceAndReadAsFarAsItGoes)
{
    std::string path = dir + "/bad.ini";
    // The stray first line and the unclosed section header make the file corrupt, yet the valid
    // section between them is still read, and only one report is made.
    std::ofstream(path) << "garbage line\n[Advanced]\nPasswordString=abc\n[broken\n";
    platform::IniFile ini(path);
    EXPECT_EQ(ini.Get("Advanced", "PasswordString"), "abc");
    EXPECT_EQ(reports.size(), 1u);

    reports.clear();
    // A folder at the file's path cannot be read as a file.
    mkdir((dir + "/folder.ini").c_str(), 0700);  // a folder where the file should be
    platform::IniFile unreadable(dir + "/folder.ini");
    EXPECT_EQ(unreadable.Get("A", "B", "d"), "d");
    EXPECT_EQ(reports.size(), 1u);
    // Saving fails as well.
    EXPECT_FALSE(unreadable.Set("A", "B", "x"));
}

// The installation settings: kestrun.conf beside the executable overrides the system file entry by
// entry, and says which file an entry came from.
TEST_F(TempFolder, InstallationSettingsBesideTheProgramOverrideTheSystemFile)
{
    const std::string system = dir + "/etc-kestrun.conf";
    std::ofstream(system) << "[Advanced]\nDefaultPassword=from-etc\n[Usb]\nPrinterVendorIds=0x1111\n";
    std::ofstream(dir + "/kestrun.conf") << "[Usb]\nPrinterVendorIds=0x2222\n[Extra]\nOnlyBeside=yes\n";
    // The first argument is the program's folder, where kestrun.conf sits; the second is the
    // system file.
    const platform::InstallationSettings settings(dir, system);

    struct Case {
        const char* section;
        const char* entry;
        std::string value;
        std::string source;
    } cases[] = {
        {"Advanced", "DefaultPassword", "from-etc", system},   // only in the system file
        {"Usb", "PrinterVendorIds", "0x2222", dir + "/kestrun.conf"},  // in both: beside wins
        {"Extra", "OnlyBeside", "yes", dir + "/kestrun.conf"},
        {"Advanced", "Missing", "fallback", dir + "/kestrun.conf"},  // in neither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.entry);
        EXPECT_EQ(settings.Get(c.section, c.entry, "fallback"), c.value);
        EXPECT_EQ(settings.Source(c.section, c.entry), c.source);
    }

    // An installed program has no file beside it; a build tree run on a machine without an
    // installation has no system file.
    const std::string empty = dir + "/empty";
    mkdir(empty.c_str(), 0700);
    // With nothing beside the program, the system file alone answers.
    EXPECT_EQ(platform::InstallationSettings(empty, system).Get("Usb", "PrinterVendorIds"), "0x1111");
    // With no system file, a missing entry gives the fallback.
    EXPECT_EQ(platform::InstallationSettings(dir, dir + "/none.conf").Get("Advanced", "DefaultPassword", "-"), "-");
    EXPECT_TRUE(reports.empty());
}

// KESTRUN_SYSCONF keeps tests of a source build away from an installed package's file: it names
// another file, or, set empty, none; unset, the configured place is used.
TEST_F(TempFolder, SystemSettingsFileFollowsTheEnvironmentOverride)
{
    const char* previous = std::getenv("KESTRUN_SYSCONF");
    // Optional keeps unset apart from empty, which mean different things here.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    const std::string other = dir + "/other.conf";
    std::ofstream(other) << "[Advanced]\nDefaultPassword=from-override\n";
    const std::string empty = dir + "/empty";
    mkdir(empty.c_str(), 0700);

    setenv("KESTRUN_SYSCONF", other.c_str(), 1);
    EXPECT_EQ(platform::SystemSettingsFile(), other);
    EXPECT_EQ(platform::InstallationSettings(empty).Get("Advanced", "DefaultPassword"), "from-override");

    setenv("KESTRUN_SYSCONF", "", 1);
    // Empty means no system file at all.
    EXPECT_EQ(platform::SystemSettingsFile(), "");
    EXPECT_EQ(platform::InstallationSettings(empty).Get("Advanced", "DefaultPassword", "-"), "-");

    unsetenv("KESTRUN_SYSCONF");
    const std::string configured = platform::SystemSettingsFile();
    EXPECT_NE(configured, other);
    // Unset, the configured path ends in "/kestrun.conf".
    EXPECT_EQ(configured.substr(configured.rfind('/')), "/kestrun.conf");
    if (saved) setenv("KESTRUN_SYSCONF", saved->c_str(), 1);
    EXPECT_TRUE(reports.empty());
}

TEST_F(TempFolder, CacheFolderFollowsXdgAndWritableFoldersAreTold)
{
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string saved = previous ? previous : "";
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    const std::string cache = platform::CacheFolder();
    // Restored right after the call, leaving the computed path in cache.
    previous ? setenv("XDG_CACHE_HOME", saved.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(cache, dir + "/cache/KESTRUN");
    // The folder did not exist; asking for it creates it.
    EXPECT_TRUE(platform::IsWritableFolder(cache));  // made on demand

    std::ofstream(dir + "/file") << "x";
    EXPECT_FALSE(platform::IsWritableFolder(dir + "/file"));
    EXPECT_FALSE(platform::IsWritableFolder(dir + "/missing"));
    EXPECT_FALSE(platform::IsWritableFolder(""));
    if (geteuid() != 0) {  // root may write into any folder
        mkdir((dir + "/ro").c_str(), 0555);
        EXPECT_FALSE(platform::IsWritableFolder(dir + "/ro"));
    }
}

TEST(CStringTest, FormatAndSlicing)
{
    CString s;
    // Printf-style formatting into the string.
    s.Format("%d blocks of %s", 3, "4096");
    EXPECT_EQ(s, "3 blocks of 4096");
    EXPECT_EQ(s.Left(1), "3");
    EXPECT_EQ(s.Mid(2, 6), "blocks");
    EXPECT_EQ(s.Right(4), "4096");
    // A start past the end gives an empty string, not an error.
    EXPECT_EQ(s.Mid(100), "");
    // Zero-based: "3 blocks " is 9 characters, so "of" starts at 9.
    EXPECT_EQ(s.Find("of"), 9);
    CString path("A\\B.DFU");
    // MakeLower returns the lowered text; the backslash is unchanged.
    EXPECT_EQ(path.MakeLower(), "a\\b.dfu");
}

}  // namespace
