#pragma once
// Whole-file reads and writes: every conversion reads its input in one piece and writes its
// output in a few large writes.
#include <cstddef>
#include <cstdio>
#include <vector>

#include "platform/win/cstring.h"
#include "platform/win/types.h"

using Bytes = std::vector<BYTE>;

// False when the file cannot be opened or read.
bool ReadWholeFile(const CString& path, Bytes& out);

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
