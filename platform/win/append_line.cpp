#include "platform/win/append_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Whether the file's last byte is something other than a newline.
bool EndsTorn(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
    char last = '\n';
    return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

}  // namespace

bool AppendWholeLine(const std::string& path, std::string line)
{
    if (line.empty() || line.back() != '\n') line += '\n';
    Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.Get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The torn-line check and the write are one step among the writers that lock: the check must
    // not see another writer's line half copied in. Where locks are not to be had, the write is
    // still whole; a check that raced at most adds an empty line.
    const bool locked = ::flock(fd.Get(), LOCK_EX) == 0;
    // A torn line from a writer that ran out of space would swallow this one.
    if (EndsTorn(fd.Get())) line.insert(line.begin(), '\n');
    // One write: with O_APPEND the kernel places the whole buffer at the end at once, so
    // concurrent appenders never interleave within a line.
    ssize_t written = -1;
    do {
        written = ::write(fd.Get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (locked) ::flock(fd.Get(), LOCK_UN);
    return written == static_cast<ssize_t>(line.size());
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace platform
