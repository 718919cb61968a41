#include "platform/win/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/win/error.h"
#include "platform/win/handles.h"

namespace platform {
namespace {
thread_local std::string t_libraryError;

class NamedLock : public KObject {
public:
    explicit NamedLock(int fd) : m_fd(fd) {}
    ~NamedLock() override
    {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    int m_fd;
};

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::string LastLibraryError() { return t_libraryError; }

std::string ExecutableFolder()
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string RuntimeFolder()
{
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
    std::string dir = "/tmp/kestrun-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

}  // namespace platform

HANDLE CreateMutexA(void*, BOOL, LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string safe;
    for (const char* p = name; *p; ++p) safe += (*p == '/' || *p == '\\') ? '_' : *p;
    std::string path = platform::RuntimeFolder() + "/" + safe + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (taken && errno != EWOULDBLOCK) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE h = platform::InsertHandle(std::make_shared<platform::NamedLock>(fd));
    SetLastError(taken ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string wanted(name);
    std::string candidate = wanted;
    if (wanted.find('/') == std::string::npos) {
        std::string besideExe = platform::ExecutableFolder() + "/" + wanted;
        std::string inCwd = "./" + wanted;
        if (platform::IsFile(besideExe))
            candidate = besideExe;
        else if (platform::IsFile(inCwd))
            candidate = inCwd;
    }
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* e = ::dlerror();
        platform::t_libraryError = e ? e : "unknown error";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (!module || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(module, name);
    if (!symbol) {
        const char* e = ::dlerror();
        platform::t_libraryError = e ? e : "symbol not found";
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) { return module && ::dlclose(module) == 0 ? TRUE : FALSE; }
