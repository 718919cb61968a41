#include "platform/win/whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/win/temporary_file.h"

namespace platform {

bool ReplaceFileWhole(const std::string& path, const std::string& text, mode_t mode)
{
    // The new text goes to a file made new beside the old one (never through a link someone put
    // at a name we chose), which goes again unless it is renamed over the file.
    TemporaryFile temp;
    if (!temp.CreateBeside(path, mode)) return false;
    const int fd = ::open(temp.Path().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && temp.KeepAs(path);
}

}  // namespace platform
