#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/workflows/test_files.h"
#include "workflows/host_files.h"

namespace {

TEST(HostFiles, DesignNamesMapBelowTheHostFolder)
{
    const CString host = "/opt/kestrun";
    EXPECT_EQ(HostPath(host, SUPPORT_SDFU2DFU).str(), "/opt/kestrun/SDFU2DFU.sha");
    EXPECT_EQ(HostPath(host, "\\firmware\\").str(), "/opt/kestrun/firmware/");
    EXPECT_EQ(FirmwarePath(host, SUPPORT_ERASE_USER_SETTINGS).str(), "/opt/kestrun/firmware/ERASEUSERSET.dfu");
}

class HostFileOps : public testfiles::ScratchDir {};

// The maker's images of an installation sit in the data folder, not beside the program.
TEST_F(HostFileOps, SupportFilesMissingBesideTheProgramAreTakenFromTheDataFolder)
{
    const CString host = Path("host").c_str();
    const CString data = Path("data").c_str();
    std::filesystem::create_directories(m_dir / "host" / "firmware");
    std::filesystem::create_directories(m_dir / "data" / "firmware");
    testfiles::WriteBytes(Path("host/SDFU2DFU.sha"), {1});
    testfiles::WriteBytes(Path("data/SDFU2DFU.sha"), {2});
    testfiles::WriteBytes(Path("data/LoadBSP.dfu"), {3});
    testfiles::WriteBytes(Path("data/firmware/ERASEUSERSET.dfu"), {4});

    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {SUPPORT_SDFU2DFU, Path("host/SDFU2DFU.sha")},  // beside the program first
        {SUPPORT_LOAD_BSP_DFU, Path("data/LoadBSP.dfu")},
        {"\\firmware\\ERASEUSERSET.dfu", Path("data/firmware/ERASEUSERSET.dfu")},
        {SUPPORT_DFU2SDFU, Path("host/DFU2SDFU.dfu")},  // nowhere: named beside the program, as before
    };
    for (const auto& c : cases) EXPECT_EQ(HostPath(host, c.name, data).str(), c.expected) << c.name;
    EXPECT_EQ(HostPath(host, SUPPORT_LOAD_BSP_DFU, "").str(), Path("host/LoadBSP.dfu"));  // no data folder
}

// Temporary copies go beside the program only when its firmware folder takes files; otherwise to
// the per-user cache, so an installed (read-only) program folder is never written.
TEST_F(HostFileOps, TemporaryCopiesGoWhereThisProcessMayWrite)
{
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string saved = previous ? previous : "";
    setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
    const std::string cache = Path("cache/KESTRUN");

    EXPECT_EQ(TempFirmwarePath(Host().c_str(), "App", TEMP_ENDING_DOWNLOAD).str(), Path("firmware/App-tmp.dfu"));
    EXPECT_EQ(TempFirmwarePath(Host().c_str(), "App", TEMP_ENDING_PARTITION_MAP).str(),
              Path("firmware/AppTempPFI-tmp.dfu"));
    // No firmware folder (an installed program folder has none).
    EXPECT_EQ(TempFirmwarePath("/opt/kestrun", "App", TEMP_ENDING_SIDE_COPY).str(), cache + "/App-created.dfu");
    if (geteuid() != 0) {  // root may write into any folder
        std::filesystem::permissions(m_dir / "firmware", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(TempFirmwarePath(Host().c_str(), "App", TEMP_ENDING_DOWNLOAD).str(), cache + "/App-tmp.dfu");
        std::filesystem::permissions(m_dir / "firmware", std::filesystem::perms::owner_all);
    }
    EXPECT_TRUE(std::filesystem::is_directory(cache));
    previous ? setenv("XDG_CACHE_HOME", saved.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
}

// The program folder's firmware folder takes temporary copies only when it is this user's own
// real folder that no one else may write to; anything else sends them to the private cache.
TEST_F(HostFileOps, SharedOrForeignFirmwareFoldersAreNotUsedForCopies)
{
    namespace fs = std::filesystem;
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string saved = previous ? previous : "";
    setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
    const std::string cache = Path("cache/KESTRUN");
    const std::string beside = Path("firmware/App-tmp.dfu");
    const fs::path firmware = m_dir / "firmware";
    struct Case {
        const char* name;
        std::function<bool()> arrange;  // false: cannot be arranged by this user
        std::string expected;
    };
    const Case cases[] = {
        {"own, 0700", [&] { fs::permissions(firmware, fs::perms::owner_all); return true; }, beside},
        {"own, 0755", [&] { fs::permissions(firmware, fs::perms(0755)); return true; }, beside},
        {"writable by all, 0777", [&] { fs::permissions(firmware, fs::perms::all); return true; }, cache + "/App-tmp.dfu"},
        {"sticky and writable by all", [&] { fs::permissions(firmware, fs::perms(01777)); return true; }, cache + "/App-tmp.dfu"},
        {"writable by the group", [&] { fs::permissions(firmware, fs::perms(0770)); return true; }, cache + "/App-tmp.dfu"},
        // Only root can give a folder away; as another user the row has nothing to arrange.
        {"another user's", [&] { return geteuid() == 0 && chown(firmware.c_str(), 65534, 65534) == 0; },
         cache + "/App-tmp.dfu"},
        {"a link to a private folder",
         [&] {
             fs::create_directories(m_dir / "elsewhere");
             fs::remove_all(firmware);
             fs::create_directory_symlink(m_dir / "elsewhere", firmware);
             return true;
         },
         cache + "/App-tmp.dfu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.arrange()) continue;
        EXPECT_EQ(TempFirmwarePath(Host().c_str(), "App", TEMP_ENDING_DOWNLOAD).str(), c.expected);
    }
    EXPECT_EQ(fs::status(cache).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    previous ? setenv("XDG_CACHE_HOME", saved.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
}

// The owner of a temporary copy makes it new, replaces what an earlier run left at its name
// without following it, removes only the file it made, and can hand its file on under another name.
TEST_F(HostFileOps, TemporaryCopyOwnership)
{
    namespace fs = std::filesystem;
    const std::string name = Path("firmware/App-tmp.dfu");
    testfiles::WriteBytes(Path("victim"), {7, 7});
    fs::create_symlink(Path("victim"), name);
    {
        platform::TemporaryFile copy;
        ASSERT_TRUE(CreateTempCopy(copy, name.c_str()));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
        EXPECT_EQ(fs::status(name).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        platform::TemporaryFile refused;
        EXPECT_FALSE(refused.Create(name, platform::Leftover::Refuse)) << "a name in use is never shared";
        EXPECT_FALSE(refused.Created());

        // A later owner replaced the file at the name: the earlier owner leaves that one alone.
        platform::TemporaryFile later;
        ASSERT_TRUE(CreateTempCopy(later, name.c_str()));
        copy.Remove();
        EXPECT_TRUE(fs::exists(name));
        platform::TemporaryFile moved = std::move(later);
        EXPECT_FALSE(later.Created());
        EXPECT_EQ(moved.Path(), name);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << "gone with its owner";
    EXPECT_EQ(testfiles::ReadBytes(Path("victim")), (testfiles::Bytes{7, 7}));

    platform::TemporaryFile beside;
    ASSERT_TRUE(beside.CreateBeside(Path("out.dfu")));
    EXPECT_NE(beside.Path(), Path("out.dfu"));
    ASSERT_TRUE(beside.KeepAs(Path("out.dfu")));
    EXPECT_FALSE(beside.Created());
    EXPECT_TRUE(fs::exists(Path("out.dfu")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
    // A folder at the name is not a leftover to replace.
    fs::create_directory(name);
    platform::TemporaryFile onFolder;
    EXPECT_FALSE(CreateTempCopy(onFolder, name.c_str()));
    EXPECT_TRUE(fs::is_directory(name));
}

TEST(HostFiles, HostDirectoryIsTheExecutablesFolder)
{
    CString folder;
    ASSERT_TRUE(GetHostDirectory(folder));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder.str()) / "kestrun_workflows_test"));
}

TEST_F(HostFileOps, ExistsAndQuietRemoval)
{
    const std::string f = Path("a.dfu");
    EXPECT_FALSE(FileExists(f.c_str()));
    testfiles::WriteBytes(f, {1});
    EXPECT_TRUE(FileExists(f.c_str()));
    EXPECT_TRUE(FileExists(Host().c_str()));
    RemoveFileQuietly(f.c_str());
    EXPECT_FALSE(FileExists(f.c_str()));
    RemoveFileQuietly(f.c_str());  // already gone: no complaint
    RemoveFileQuietly(Host().c_str());  // a non-empty folder is not a file: left alone
    EXPECT_TRUE(FileExists(Host().c_str()));
}

}  // namespace
