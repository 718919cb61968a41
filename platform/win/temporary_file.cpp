/*
 * Owns a file made exclusively, and records its device and inode so that removal unlinks the name
 * only while it still names that file. The descriptor stays open until the file is removed,
 * renamed into place or forgotten.
 */
#include "platform/win/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace platform {

bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a link to a folder fails the S_ISDIR test.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// The source keeps an empty path and descriptor -1, so its destructor removes nothing.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_fd(std::exchange(other.m_fd, -1)), m_device(other.m_device),
      m_inode(other.m_inode)
{
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept
{
    if (this != &other) {
        Remove();
        m_path = std::exchange(other.m_path, {});
        m_fd = std::exchange(other.m_fd, -1);
        m_device = other.m_device;
        m_inode = other.m_inode;
    }
    return *this;
}

bool TemporaryFile::Create(const std::string& path, Leftover leftover, mode_t mode)
{
    Remove();
    if (path.empty()) return false;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, mode);
    // Only EEXIST with Replace gets a second try; other errors, or a folder at the name, end in
    // false.
    if (fd < 0 && errno == EEXIST && leftover == Leftover::Replace) {
        // unlink takes the entry itself, never what a link points at; a folder stays.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) == 0)
            fd = ::open(path.c_str(), flags, mode);
    }
    if (fd < 0) return false;
    struct stat st {};
    // The inode is what Remove checks, so without it the new file is closed and unlinked at once.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    m_path = path;
    m_fd = fd;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

bool TemporaryFile::CreateBeside(const std::string& near, mode_t mode)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For example, near "data.bin", pid 4321 and counter 7 give "data.bin.4321.7"; one counter
        // serves every instance and thread.
        const std::string name = near + "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        if (Create(name, Leftover::Refuse, mode)) return true;
        // Only a taken name leads to a new number, for up to 100 names.
        if (errno != EEXIST) return false;
    }
    return false;
}

void TemporaryFile::Remove()
{
    if (m_path.empty()) return;
    struct stat st {};
    // A name that now holds another file is left alone; ownership ends either way.
    if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) ::unlink(m_path.c_str());
    Forget();
}

void TemporaryFile::Forget()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

bool TemporaryFile::KeepAs(const std::string& target)
{
    if (m_path.empty() || ::rename(m_path.c_str(), target.c_str()) != 0) return false;
    Forget();
    return true;
}

}  // namespace platform
