/*
 * Checks named mutexes across processes and the reporting of missing libraries and exports.
 * LastErrorInChild forks a child to try the lock, since only another process shows whether the
 * lock is held. One test kills a holder with SIGKILL to show the lock goes with its process;
 * another points TMPDIR and XDG_CACHE_HOME at a scratch tree, removes XDG_RUNTIME_DIR, captures
 * diagnostics, and plants various objects where the lock folder would go before taking the lock.
 * The environment and the diagnostic sink are restored at the end.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/error.h"
#include "platform/win/process.h"
#include "platform/win/profile.h"

namespace {

// Forks a child that takes the named lock and reports whether it found it taken.
DWORD LastErrorInChild(const char* name)
{
    // The child's exit status carries the answer: 1 only when the lock was created but its name
    // already existed; any other ending counts as ERROR_SUCCESS.
    pid_t pid = fork();
    if (pid == 0) {
        HANDLE h = CreateMutexA(nullptr, TRUE, name);
        _exit(h && GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

TEST(NamedMutex, SecondHolderIsToldAndLockDiesWithTheProcess)
{
    // The pid in the name keeps concurrent runs apart.
    std::string name = "KestrunTestMutex" + std::to_string(getpid());
    // A holder that is killed leaves no stale lock.
    int ready[2];
    // The holder reports through the pipe that it has the lock, so the parent never checks too
    // early.
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
        char taken = h && GetLastError() == ERROR_SUCCESS ? 1 : 0;
        (void)!write(ready[1], &taken, 1);
        // Keeps the holder, and with it the lock, alive until killed.
        pause();
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(LastErrorInChild(name.c_str()), ERROR_ALREADY_EXISTS);
    // SIGKILL allows no cleanup, yet the next check expects the lock free.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(LastErrorInChild(name.c_str()), ERROR_SUCCESS);

    HANDLE mine = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(LastErrorInChild(name.c_str()), ERROR_ALREADY_EXISTS);
    CloseHandle(mine);
}

// Without a runtime folder from the session, the lock goes below TMPDIR only when the folder
// there is this user's own, closed to others, and its lock a plain file; otherwise the user is
// told and the lock is kept in the private cache folder, and nothing planted is written through.
TEST(NamedMutex, ASquattedRuntimeFolderIsNotUsed)
{
    namespace fs = std::filesystem;
    // All files live under one pid-named root, so each case can start from nothing.
    const fs::path root = fs::temp_directory_path() / ("kestrun-lock-test-" + std::to_string(getpid()));
    const fs::path tmp = root / "tmp", cache = root / "cache";
    // The folder expected under TMPDIR: "kestrun-" followed by the user id.
    const fs::path runtime = tmp / ("kestrun-" + std::to_string(getuid()));
    const std::string name = "KestrunSquatTest";
    const fs::path victim = root / "victim";
    struct Case {
        const char* name;
        std::function<bool()> arrange;  // false: cannot be arranged by this user
        bool squatted;
    };
    const Case cases[] = {
        {"nothing there yet", [] { return true; }, false},
        {"open to everyone", [&] { fs::create_directories(runtime); fs::permissions(runtime, fs::perms::all); return true; }, true},
        {"another user's", [&] {
             fs::create_directories(runtime);
             fs::permissions(runtime, fs::perms::owner_all);
             // Changing the owner needs root; without it the case is skipped.
             return geteuid() == 0 && chown(runtime.c_str(), 65534, 65534) == 0;
         }, true},
        {"a link to a folder elsewhere", [&] {
             fs::create_directories(root / "elsewhere");
             fs::permissions(root / "elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(root / "elsewhere", runtime);
             return true;
         }, true},
        {"a link at the lock's name", [&] {
             fs::create_directories(runtime);
             fs::permissions(runtime, fs::perms::owner_all);
             // A link at the lock file's path pointing at victim, which must never come into
             // being.
             fs::create_symlink(victim, runtime / (name + ".lock"));
             return true;
         }, true},
    };
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedXdg = xdg ? xdg : "";
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string savedTmp = tmpdir ? tmpdir : "";
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const std::string savedCache = cacheHome ? cacheHome : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    std::vector<std::string> said;
    // Each warning to the user lands here; exactly one is expected per squatted case.
    platform::SetDiagnosticSink([&said](const std::string& line) { said.push_back(line); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(tmp);
        said.clear();
        if (!c.arrange()) continue;
        HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "no one else holds this user's lock";
        EXPECT_EQ(LastErrorInChild(name.c_str()), ERROR_ALREADY_EXISTS) << "and this user's next instance finds it";
        // Squatted cases must fall back to the KESTRUN folder in the cache; the clean case uses
        // the runtime folder.
        const fs::path own = (c.squatted ? cache / "KESTRUN" : runtime) / (name + ".lock");
        // symlink_status, so a link in that place cannot pass as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own))) << own;
        EXPECT_EQ(said.size(), c.squatted ? 1u : 0u);
        EXPECT_FALSE(fs::exists(victim));
        if (!c.squatted) {
            // In the clean case the code made the folder itself, closed to everyone but the owner.
            EXPECT_EQ(fs::status(runtime).permissions(), fs::perms::owner_all);
        }
        CloseHandle(h);
    }
    platform::SetDiagnosticSink(nullptr);
    // Restores each variable, unsetting those that were unset before.
    xdg ? setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    tmpdir ? setenv("TMPDIR", savedTmp.c_str(), 1) : unsetenv("TMPDIR");
    cacheHome ? setenv("XDG_CACHE_HOME", savedCache.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    fs::remove_all(root);
}

TEST(Library, MissingLibraryAndExportAreReported)
{
    // A missing library gives ERROR_MOD_NOT_FOUND, and LastLibraryError holds some text about it.
    EXPECT_EQ(LoadLibraryA("NoSuchLibrary.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_NE(platform::LastLibraryError(), "");
    // A library present on glibc systems, used to test both a real and a missing export.
    HMODULE libc = LoadLibraryA("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(GetProcAddress(libc, "strlen"), nullptr);
    EXPECT_EQ(GetProcAddress(libc, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    FreeLibrary(libc);
}

}  // namespace
