/*
 * Reads a whole file, or a slice of one, into a byte buffer, and writes files through a stdio
 * stream made over a POSIX descriptor. Each read first checks that the path is a regular file,
 * then opens it at its end to learn the size, sizes the buffer, seeks back and reads.
 * ByteFileWriter opens in its constructor and keeps a sticky failure flag that each Write and
 * Close update; the destructor closes any stream still open.
 */
#include "platform/win/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>

namespace {

// Serves both Bytes and LargeBytes; Buffer needs clear, resize and data.
template <class Buffer>
bool ReadInto(const std::string& path, Buffer& out, bool* outOfMemory)
{
    out.clear();
    if (outOfMemory) *outOfMemory = false;
    // A folder opens as a stream here and reports a size of its own; it is no file to read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec) || ec) return false;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff size = file.tellg();
    if (size < 0) return false;
    // An allocation failure becomes a false return with outOfMemory set instead of an exception
    // leaving the function.
    try {
        out.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        if (outOfMemory) *outOfMemory = true;
        return false;
    }
    file.seekg(0);
    // The read is skipped for size 0, so an empty file gives true with an empty buffer.
    if (size > 0) file.read(reinterpret_cast<char*>(out.data()), size);
    return static_cast<bool>(file);
}

}  // namespace

bool ReadWholeFile(const std::string& path, Bytes& out, bool* outOfMemory) { return ReadInto(path, out, outOfMemory); }

bool ReadFilePart(const std::string& path, std::uint64_t offset, std::size_t length, Bytes& out, std::uint64_t* fileSize)
{
    out.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec) || ec) return false;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff end = file.tellg();
    if (end < 0) return false;
    const auto size = static_cast<std::uint64_t>(end);
    if (fileSize) *fileSize = size;
    // An offset at or past the end is no error: a 100-byte file at offset 100 gives true and an
    // empty buffer.
    if (offset >= size) return true;
    // For a 100-byte file, offset 90 and length 50 give 10 bytes.
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)));
    file.seekg(static_cast<std::streamoff>(offset));
    if (!out.empty()) file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

bool ReadWholeFile(const std::string& path, LargeBytes& out, bool* outOfMemory)
{
    return ReadInto(path, out, outOfMemory);
}

ByteFileWriter::ByteFileWriter(const CString& path, LinkAtName link)
{
    // Refuse adds O_NOFOLLOW, so the open fails when the final name is a symbolic link; the 0666
    // mode is reduced by the umask.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (link == LinkAtName::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.GetString(), flags, 0666);
    if (fd >= 0) {
        m_pFile = ::fdopen(fd, "wb");
        // Once fdopen succeeds the stream owns the descriptor; on failure it is closed here so it
        // does not leak.
        if (!m_pFile) ::close(fd);
    }
    if (!m_pFile) m_bFailed = true;
}

ByteFileWriter::~ByteFileWriter() { Close(); }

bool ByteFileWriter::Write(const BYTE* data, std::size_t size)
{
    if (!m_pFile) return false;
    // The flag is never cleared, so after one short write every later Write and Close also return
    // false.
    if (size > 0 && std::fwrite(data, 1, size, m_pFile) != size) m_bFailed = true;
    return !m_bFailed;
}

bool ByteFileWriter::Close()
{
    // After a failed open, or a second Close, this only reports the recorded state.
    if (!m_pFile) return !m_bFailed;
    // fclose flushes buffered data, so a late write error shows up here.
    if (std::fclose(m_pFile) != 0) m_bFailed = true;
    m_pFile = nullptr;
    return !m_bFailed;
}
