#pragma once
// Whole-file reads and writes: every firmware file is read in one piece and written in a few
// large writes.
#include <cstddef>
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

// A file created (truncated) for writing; each Write reports whether it got through.
class ByteFileWriter {
public:
    explicit ByteFileWriter(const CString& path);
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
