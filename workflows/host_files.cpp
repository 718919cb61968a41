/*
 * Resolves backslash-written names against the executable's folder, falling back to an installed
 * data folder. Picks a folder for temporary copies. Wraps std::filesystem calls that report
 * failure through an error_code instead of throwing.
 */
#include "workflows/host_files.h"

#include <filesystem>
#include <system_error>

#include "platform/win/process.h"
#include "platform/win/profile.h"
#include "platform/win/temporary_file.h"

bool GetHostDirectory(CString& folder)
{
    folder = CString(platform::ExecutableFolder());
    return true;
}

namespace {
CString Joined(const CString& folder, const CString& designName)
{
    CString name = designName;
    name.Replace("\\", "/");
    // A name already starting with '/' is joined without a second separator, so "\firmware\"
    // becomes "/firmware/" and gives <host>/firmware/.
    if (name.GetLength() > 0 && name[0] == '/') return folder + name;
    return folder + "/" + name;
}
}  // namespace

CString HostPath(const CString& host, const CString& designName)
{
    return HostPath(host, designName, CString(platform::InstalledDataFolder()));
}

CString HostPath(const CString& host, const CString& designName, const CString& dataFolder)
{
    const CString beside = Joined(host, designName);
    // The copy beside the host wins. With no data folder, or when neither copy exists, the beside
    // path is returned even though it is missing, so the caller's existence check reports it.
    if (dataFolder.IsEmpty() || FileExists(beside)) return beside;
    const CString installed = Joined(dataFolder, designName);
    return FileExists(installed) ? installed : beside;
}

CString FirmwarePath(const CString& host, const CString& name) { return HostPath(host, CString(FIRMWARE_FOLDER) + name); }

CString ScratchFolder(const CString& host)
{
    const CString firmware = Joined(host, "firmware");
    // A folder others may write to could have the copy swapped or re-pointed after it is made.
    if (platform::IsPrivateFolder(firmware.str()) && platform::IsWritableFolder(firmware.str())) return firmware;
    return CString(platform::CacheFolder());
}

CString TempFirmwarePath(const CString& host, const CString& title, const char* ending)
{
    return ScratchFolder(host) + "/" + title + ending;
}

bool CreateTempCopy(platform::TemporaryFile& copy, const CString& path)
{
    return copy.Create(path.str(), platform::Leftover::Replace);
}

bool FileExists(const CString& path)
{
    std::error_code ec;
    const auto st = std::filesystem::status(path.str(), ec);
    // Any status error, such as a permission failure, counts as absent.
    return !ec && std::filesystem::exists(st);
}

void RemoveFileQuietly(const CString& path)
{
    std::error_code ec;
    std::filesystem::remove(path.str(), ec);
}
