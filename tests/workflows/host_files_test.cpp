#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/workflows/test_files.h"
#include "workflows/host_files.h"

namespace {

TEST(HostFiles, DesignNamesMapBelowTheHostFolder)
{
    const CString host = "/opt/kestrun";
    EXPECT_EQ(HostPath(host, SUPPORT_SDFU2DFU).str(), "/opt/kestrun/SDFU2DFU.sha");
    EXPECT_EQ(HostPath(host, "\\firmware\\").str(), "/opt/kestrun/firmware/");
    EXPECT_EQ(FirmwarePath(host, SUPPORT_ERASE_USER_SETTINGS).str(), "/opt/kestrun/firmware/ERASEUSERSET.dfu");
    EXPECT_EQ(TempFirmwarePath(host, "App", TEMP_ENDING_DOWNLOAD).str(), "/opt/kestrun/firmware/App-tmp.dfu");
    EXPECT_EQ(TempFirmwarePath(host, "App", TEMP_ENDING_SIDE_COPY).str(), "/opt/kestrun/firmware/App-created.dfu");
}

TEST(HostFiles, HostDirectoryIsTheExecutablesFolder)
{
    CString folder;
    ASSERT_TRUE(GetHostDirectory(folder));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder.str()) / "kestrun_workflows_test"));
}

class HostFileOps : public testfiles::ScratchDir {};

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
