#include "workflows/host_files.h"

#include <filesystem>
#include <system_error>

#include "platform/win/process.h"

bool GetHostDirectory(CString& folder)
{
    folder = CString(platform::ExecutableFolder());
    return true;
}

CString HostPath(const CString& host, const CString& designName)
{
    CString name = designName;
    name.Replace("\\", "/");
    if (name.GetLength() > 0 && name[0] == '/') return host + name;
    return host + "/" + name;
}

CString FirmwarePath(const CString& host, const CString& name) { return HostPath(host, CString(FIRMWARE_FOLDER) + name); }

CString TempFirmwarePath(const CString& host, const CString& title, const char* ending)
{
    return FirmwarePath(host, title + ending);
}

bool FileExists(const CString& path)
{
    std::error_code ec;
    const auto st = std::filesystem::status(path.str(), ec);
    return !ec && std::filesystem::exists(st);
}

void RemoveFileQuietly(const CString& path)
{
    std::error_code ec;
    std::filesystem::remove(path.str(), ec);
}
