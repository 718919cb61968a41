#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
