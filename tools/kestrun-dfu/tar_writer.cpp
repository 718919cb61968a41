#include "tools/kestrun-dfu/tar_writer.h"

#include <cstdio>
#include <cstring>

namespace kdfu {
namespace {

constexpr std::size_t kBlock = 512;

// An octal field of 'width' bytes: digits, then a NUL.
void Octal(char* field, std::size_t width, std::uint64_t value)
{
    field[width - 1] = '\0';
    for (std::size_t i = width - 1; i-- > 0; value >>= 3)
        field[i] = static_cast<char>('0' + (value & 7));
}

}  // namespace

bool TarWriter::Add(const std::string& name, const std::string& content, std::int64_t mtime)
{
    if (name.empty() || name.size() > 100)
        return false;
    char header[kBlock] = {};
    std::memcpy(header, name.data(), name.size());  // name[100]
    Octal(header + 100, 8, 0644);                   // mode
    Octal(header + 108, 8, 0);                      // uid
    Octal(header + 116, 8, 0);                      // gid
    Octal(header + 124, 12, content.size());        // size
    Octal(header + 136, 12, mtime < 0 ? 0 : static_cast<std::uint64_t>(mtime));
    header[156] = '0';                      // a regular file
    std::memcpy(header + 257, "ustar", 6);  // magic "ustar\0", version "00"
    std::memcpy(header + 263, "00", 2);
    // The checksum counts its own field as eight spaces.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    m_archive.append(header, kBlock);
    m_archive += content;
    m_archive.append((kBlock - content.size() % kBlock) % kBlock, '\0');
    return true;
}

std::string TarWriter::Finish() const { return m_archive + std::string(2 * kBlock, '\0'); }

}  // namespace kdfu
