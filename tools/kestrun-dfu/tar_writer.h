#pragma once
// A tar archive (POSIX ustar) written by hand: a support bundle needs no compression library,
// and every system the technician sends it from can open it (tar -xf).
#include <cstdint>
#include <string>

namespace kdfu {

class TarWriter {
public:
    // Adds a regular file; names longer than 100 bytes are refused (false). mtime in seconds
    // since the epoch.
    bool Add(const std::string& name, const std::string& content, std::int64_t mtime);
    // The archive with its two closing zero blocks.
    std::string Finish() const;

private:
    std::string m_archive;
};

}  // namespace kdfu
