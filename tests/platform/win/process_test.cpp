#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/win/error.h"
#include "platform/win/process.h"

namespace {

// Forks a child that takes the named lock and reports whether it found it taken.
DWORD LastErrorInChild(const char* name)
{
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
    std::string name = "KestrunTestMutex" + std::to_string(getpid());
    // A holder that is killed leaves no stale lock.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
        char taken = h && GetLastError() == ERROR_SUCCESS ? 1 : 0;
        (void)!write(ready[1], &taken, 1);
        pause();
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(LastErrorInChild(name.c_str()), ERROR_ALREADY_EXISTS);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(LastErrorInChild(name.c_str()), ERROR_SUCCESS);

    HANDLE mine = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(LastErrorInChild(name.c_str()), ERROR_ALREADY_EXISTS);
    CloseHandle(mine);
}

TEST(Library, MissingLibraryAndExportAreReported)
{
    EXPECT_EQ(LoadLibraryA("NoSuchLibrary.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_NE(platform::LastLibraryError(), "");
    HMODULE libc = LoadLibraryA("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(GetProcAddress(libc, "strlen"), nullptr);
    EXPECT_EQ(GetProcAddress(libc, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    FreeLibrary(libc);
}

}  // namespace
