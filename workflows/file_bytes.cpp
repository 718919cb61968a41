/*
 * Reads a whole file into a byte vector and writes bytes to a file opened for writing. The writer
 * keeps a sticky failure flag that each `Write` and `Close` reports.
 */
#include "workflows/file_bytes.h"

#include <fstream>

bool ReadWholeFile(const CString& path, Bytes& out)
{
    out.clear();
    std::ifstream file(path.str(), std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // `tellg` gives -1 on failure, so a negative size returns false with `out` left empty.
    if (size < 0) return false;
    out.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(out.data()), size);
    return static_cast<bool>(file);
}

ByteFileWriter::ByteFileWriter(const CString& path) : m_pFile(std::fopen(path.GetString(), "wb"))
{
    if (!m_pFile) m_bFailed = true;
}

ByteFileWriter::~ByteFileWriter() { Close(); }

bool ByteFileWriter::Write(const BYTE* data, std::size_t size)
{
    if (!m_pFile) return false;
    // Once `m_bFailed` is set it stays set, so a later successful write still returns false.
    if (size > 0 && std::fwrite(data, 1, size, m_pFile) != size) m_bFailed = true;
    return !m_bFailed;
}

bool ByteFileWriter::Close()
{
    // A second `Close`, including the destructor's call, only repeats the earlier result.
    if (!m_pFile) return !m_bFailed;
    if (std::fclose(m_pFile) != 0) m_bFailed = true;
    m_pFile = nullptr;
    return !m_bFailed;
}
