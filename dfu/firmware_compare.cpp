/*
 * Holds the device image read back and an optional reference file, and derives everything the
 * upload dialog shows from the two. The device buffer is filled from outside through DeviceBuffer
 * and SetDeviceLength. LoadReference fills the reference buffer. CompareText, DeviceView and
 * ReferenceView then read both buffers, but only up to the stored lengths. SaveDeviceImage writes
 * the device bytes followed by the reference's suffix. ScrollTo and ShownPath are pure helpers for
 * the scroll bar and the path label.
 */
#include "dfu/firmware_compare.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dfu/dfu_suffix.h"
#include "platform/win/file_bytes.h"

namespace {
// A path longer than 50 characters is shown as "..." plus its last 47 characters, so the label
// stays exactly 50 long.
constexpr int kShownPathMax = 50;
constexpr int kShownPathTail = 47;
constexpr DWORD kBytesPerLine = 16;
}  // namespace

// Neither buffer is filled up front: every reader stops at the image's length, and the first
// touch of 32 MiB of fresh pages cost more than a whole small upload. The reference buffer is
// made only when a reference is loaded (the command line never loads one).
CFirmwareCompare::CFirmwareCompare() : m_device(std::make_unique_for_overwrite<BYTE[]>(kUploadImageCapacity)) {}

// The size is checked before reading so an oversized file is never loaded. It is checked again
// after the read in case the file changed in between. Every failure returns before touching the
// buffer, so the previous reference and its length stay as they were. An empty file loads with
// length 0, which CompareText treats as "N/A".
CFirmwareCompare::Load CFirmwareCompare::LoadReference(const CString& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(path.str()), ec);
    if (ec) return Load::Unreadable;
    if (size > kUploadImageCapacity) return Load::TooLarge;
    Bytes content;
    if (!ReadWholeFile(path, content) || content.size() > kUploadImageCapacity) return Load::Unreadable;
    if (!m_reference) m_reference = std::make_unique_for_overwrite<BYTE[]>(kUploadImageCapacity);
    if (!content.empty()) std::memcpy(m_reference.get(), content.data(), content.size());
    m_nReferenceLength = static_cast<DWORD>(content.size());
    return Load::Loaded;
}

const char* CFirmwareCompare::CompareText() const
{
    if (m_nDeviceLength == 0 || m_nReferenceLength == 0) return "N/A";
    // The `>=` guard keeps the subtraction from wrapping. For example, a 1040-byte reference
    // matches only a 1024-byte device image whose 1024 bytes are all equal.
    if (m_nReferenceLength >= DFU_SUFFIX_LENGTH && m_nDeviceLength == m_nReferenceLength - DFU_SUFFIX_LENGTH &&
        std::memcmp(m_device.get(), m_reference.get(), m_nDeviceLength) == 0)
        return "Yes";
    return "No";
}

// Breaks the line after every 16th byte by absolute index, not by position within the page. With
// start 8, the first line therefore holds only 8 bytes, and later lines stay aligned to 16-byte
// boundaries of the image.
void CFirmwareCompare::AppendByte(CString& text, BYTE b, DWORD index)
{
    text.AppendFormat(" %.2X", b);
    if ((index + 1) % kBytesPerLine == 0) text += "\r\n";
}

// Consecutive bytes of the same colour are merged into one run. Without both images every byte is
// the same colour. A device byte past the end of the reference counts as different. A start at or
// beyond the device length yields no runs.
std::vector<HexRun> CFirmwareCompare::DeviceView(DWORD start) const
{
    std::vector<HexRun> runs;
    const bool compare = m_nDeviceLength > 0 && m_nReferenceLength > 0;
    const DWORD end = std::min<DWORD>(start + kViewPageBytes, m_nDeviceLength);
    for (DWORD i = start; i < end; ++i) {
        const bool same = !compare || (i < m_nReferenceLength && m_reference[i] == m_device[i]);
        const COLORREF colour = same ? kSameByteColour : kDifferentByteColour;
        if (runs.empty() || runs.back().colour != colour) runs.push_back(HexRun{CString(), colour});
        AppendByte(runs.back().text, m_device[i], i);
    }
    return runs;
}

CString CFirmwareCompare::ReferenceView(DWORD start) const
{
    CString text;
    const DWORD end = std::min<DWORD>(start + kViewPageBytes, m_nReferenceLength);
    for (DWORD i = start; i < end; ++i) AppendByte(text, m_reference[i], i);
    return text;
}

// The device write is always attempted first. The suffix write runs even if that failed, and Close
// runs last; all three results must succeed. A reference shorter than the suffix adds nothing to
// the file.
bool CFirmwareCompare::SaveDeviceImage(const CString& path) const
{
    ByteFileWriter out(path);
    if (!out.IsOpen()) return false;
    bool ok = out.Write(m_device.get(), m_nDeviceLength);
    if (m_nReferenceLength >= DFU_SUFFIX_LENGTH)
        ok = out.Write(m_reference.get() + m_nReferenceLength - DFU_SUFFIX_LENGTH, DFU_SUFFIX_LENGTH) && ok;
    return out.Close() && ok;
}

CString CFirmwareCompare::ShownPath(const CString& path)
{
    return path.GetLength() > kShownPathMax ? "..." + path.Right(kShownPathTail) : path;
}

// Returns the new position, leaving it unchanged when a step would overshoot. For example,
// PageDown from 0 with limit 40 goes to min(36, 40) = 36, but from 10 it stays at 10 because 10 >
// 40 - 36. The thumb value is taken as given.
int CFirmwareCompare::ScrollTo(ScrollCode code, int p, int limit, int thumb)
{
    switch (code) {
    case ScrollCode::LineUp: return p > 0 ? p - 1 : p;
    case ScrollCode::LineDown: return p < limit ? p + 1 : p;
    case ScrollCode::PageUp: return p >= kViewPageLines ? p - kViewPageLines : p;
    case ScrollCode::PageDown: return p <= limit - kViewPageLines ? std::min(p + kViewPageLines, limit) : p;
    case ScrollCode::ThumbPosition:
    case ScrollCode::ThumbTrack: return thumb;
    case ScrollCode::Top: return 0;
    case ScrollCode::Bottom: return limit;
    }
    // Reached only for a value outside the enumerators, which keeps the position.
    return p;
}
