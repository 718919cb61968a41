#pragma once
// The host folder, the support and temporary file names below it, and the two small file-system
// helpers the workflows use.
#include "platform/win/cstring.h"
#include "platform/win/temporary_file.h"

// Names of files the workflows read beside the host program or in its firmware folder, written as
// the design writes them (a leading backslash means "in the host folder").
constexpr const char* FIRMWARE_FOLDER = "\\firmware\\";
constexpr const char* SUPPORT_SDFU2DFU = "\\SDFU2DFU.sha";
constexpr const char* SUPPORT_SDFU2DFU_PELLING = "\\SDFU2DFUPelling.sha";
constexpr const char* SUPPORT_DFU2SDFU = "\\DFU2SDFU.dfu";
constexpr const char* SUPPORT_LOAD_BSP_SHA = "\\load_bsp.sha";
constexpr const char* SUPPORT_LOAD_BSP_DFU = "\\LoadBSP.dfu";
constexpr const char* SUPPORT_ERASE_USER_SETTINGS = "ERASEUSERSET.dfu";
constexpr const char* SUPPORT_TARROW_BOOT_TITLE = "TRWDFUBootUpgrade_20100415";
constexpr const char* SUPPORT_TARROW_BOOT_EXT = "sha";
constexpr const char* SUPPORT_TARROW_BSP_TITLE = "R4Bsp_20100427";
constexpr const char* SUPPORT_TARROW_BSP_EXT = "dfu";
constexpr const char* SUPPORT_PARTITION_MAP = "PartitionMapPellingDef.pfi";

// Endings of the temporary files; each is the source's title followed by the ending.
constexpr const char* TEMP_ENDING_DOWNLOAD = "-tmp.dfu";
constexpr const char* TEMP_ENDING_SIDE_COPY = "-created.dfu";
constexpr const char* TEMP_ENDING_PARTITION_MAP = "TempPFI-tmp.dfu";

// The folder of the running executable (no trailing separator). Always true.
bool GetHostDirectory(CString& folder);

// `host` joined with a name written the design's way: backslashes become folder separators, so
// "\SDFU2DFU.sha" is <host>/SDFU2DFU.sha and "\firmware\" is <host>/firmware/. An installed
// program's folder holds no support images: a name that is missing below `host` but present below
// the data folder (platform::InstalledDataFolder(), where the maker's images are dropped) names
// that copy instead.
CString HostPath(const CString& host, const CString& designName);
CString HostPath(const CString& host, const CString& designName, const CString& dataFolder);
// HostPath(host, "\firmware\" + name)
CString FirmwarePath(const CString& host, const CString& name);
// Where the temporary copies made for a download go: <host>/firmware, as the design has it, when
// it is this user's own folder, no one else may write to it and this process may create files
// there; otherwise the per-user cache folder ($XDG_CACHE_HOME/KESTRUN, created private), so nothing
// is written into a read-only or shared program folder.
CString ScratchFolder(const CString& host);
// ScratchFolder(host)/<title><ending>
CString TempFirmwarePath(const CString& host, const CString& title, const char* ending);

// Makes the temporary copy at `path` (a name in ScratchFolder()) new and owned by `copy`; a copy
// an earlier run left there is replaced. False when it cannot be made.
bool CreateTempCopy(platform::TemporaryFile& copy, const CString& path);

// The file system reports status for the path.
bool FileExists(const CString& path);
// Deletes the file; any failure is ignored.
void RemoveFileQuietly(const CString& path);
