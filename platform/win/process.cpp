/*
 * Implements the process-level calls with POSIX services. A named mutex is an exclusive flock on a
 * per-name lock file in RuntimeFolder, or in CacheFolder when that file cannot be opened as this
 * user's plain file. The descriptor lives in a handle-table object, so the lock lasts as long as
 * that handle. LoadLibraryA and GetProcAddress wrap dlopen and dlsym, and on failure leave the
 * loader's text in a per-thread string that LastLibraryError returns.
 */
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
#include "platform/win/profile.h"

namespace platform {
namespace {
// Per thread, so failures on two threads do not overwrite each other's text; only failures set it,
// and a success leaves the old text in place.
thread_local std::string t_libraryError;

// Closing the descriptor in the destructor releases the flock that CreateMutexA took through it.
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

// stat follows links, so a link to a regular file also counts.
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
    // readlink adds no terminating NUL; n is the byte count, and zero or less falls back to ".".
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    // "/usr/bin/app" gives "/usr/bin"; "/app" has its slash at 0 and gives "/".
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string RuntimeFolder()
{
    // XDG_RUNTIME_DIR is used as given, without the ownership check below.
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when absolute, so with uid 1000 and TMPDIR unset the folder sits directly
    // under /tmp with 1000 as its suffix.
    const std::string dir = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kestrun-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    // Anyone may make this name in a shared folder first: one that is not this user's own real
    // folder closed to others could hold our lock, or a link that makes us create files elsewhere.
    struct stat st {};
    // lstat does not follow a link, so a link fails S_ISDIR; mode & 077 being zero means no group
    // or other permission bits.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return dir;
    const std::string own = CacheFolder();
    ReportDiagnostic(dir + " is not a folder of this user's own with mode 0700; KESTRUN keeps its lock in " + own);
    return own;
}

}  // namespace platform

// The security attributes and initial-owner flag are ignored; a handle comes back both when this
// call got the lock and when another holder has it, and only the last error tells them apart.
HANDLE CreateMutexA(void*, BOOL, LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string safe;
    // "a/b\\c" becomes "a_b_c", so the name cannot reach another folder.
    for (const char* p = name; *p; ++p) safe += (*p == '/' || *p == '\\') ? '_' : *p;
    const std::string folder = platform::RuntimeFolder();
    std::string path = folder + "/" + safe + ".lock";
    // Never through a link at the lock's name, and only a plain file of this user's is a lock.
    const auto openLock = [](const std::string& p) {
        // O_NOFOLLOW fails on a link at the final name, and fstat checks the file actually opened.
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    };
    int fd = openLock(path);
    // CacheFolder creates its folder, so the second attempt has a folder to open in.
    if (fd < 0 && folder != platform::CacheFolder()) {
        const std::string own = platform::CacheFolder() + "/" + safe + ".lock";
        platform::ReportDiagnostic(path + " is not a plain file of this user's; KESTRUN keeps its lock in " + own);
        path = own;
        fd = openLock(path);
    }
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // LOCK_NB returns at once; EWOULDBLOCK means another holder has the lock, which still yields a
    // handle.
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
    // RTLD_NOW resolves every symbol now, so a missing one fails here rather than at first call.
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

// A null module gives FALSE without calling dlclose.
BOOL FreeLibrary(HMODULE module) { return module && ::dlclose(module) == 0 ? TRUE : FALSE; }
