#pragma once
// Whole-file reads and writes: every firmware file is read in one piece and written in a few
// large writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/cstring.h"
#include "platform/win/large_buffer.h"
#include "platform/win/types.h"

using Bytes = std::vector<BYTE>;

// False when the path is not a readable regular file (a folder is refused, not read), or when
// its bytes do not fit in memory; outOfMemory, when given, tells the last case apart.
bool ReadWholeFile(const std::string& path, Bytes& out, bool* outOfMemory = nullptr);
inline bool ReadWholeFile(const CString& path, Bytes& out) { return ReadWholeFile(path.str(), out); }
bool ReadWholeFile(const std::string& path, LargeBytes& out, bool* outOfMemory = nullptr);
inline bool ReadWholeFile(const CString& path, LargeBytes& out) { return ReadWholeFile(path.str(), out); }

// Up to `length` bytes of the regular file at `path` from `offset` (fewer where the file ends);
// fileSize, when given, receives the file's size. False as ReadWholeFile is: not a readable
// regular file (a FIFO is never opened, so it cannot block the caller).
bool ReadFilePart(const std::string& path, std::uint64_t offset, std::size_t length, Bytes& out,
                  std::uint64_t* fileSize = nullptr);

// How a writer treats a symbolic link at its name.
enum class LinkAtName {
    Follow,  // the file the user named, wherever it leads (a save dialog's choice)
    Refuse,  // files the program makes for itself: never written through a planted link
};

// A file created (truncated) for writing; each Write reports whether it got through.
class ByteFileWriter {
public:
    explicit ByteFileWriter(const CString& path, LinkAtName link = LinkAtName::Follow);
    ~ByteFileWriter();
    ByteFileWriter(const ByteFileWriter&) = delete;
    ByteFileWriter& operator=(const ByteFileWriter&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }
    bool Write(const BYTE* data, std::size_t size);
    bool Write(const Bytes& data) { return Write(data.data(), data.size()); }
    // Flushes and closes; false when anything written was lost.
    bool Close();

private:
    std::FILE* m_pFile = nullptr;
    bool m_bFailed = false;
};
