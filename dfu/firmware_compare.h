#pragma once
// What the "Firmware Upload" dialog shows, without the window: the device image read back, the
// reference file beside it, which bytes differ, one page of each hexadecimal view, the shared
// scroll bar and the save of the device image.
#include <memory>
#include <vector>

#include "platform/win/cstring.h"
#include "platform/win/types.h"

constexpr DWORD kUploadImageCapacity = 0x1000000;  // 16 MiB for each image
constexpr DWORD kViewPageBytes = 576;               // 36 lines of 16 bytes
constexpr int kViewPageLines = 36;
constexpr COLORREF kSameByteColour = 0x000000;
constexpr COLORREF kDifferentByteColour = 0x0000FF;

// A stretch of view text in one colour.
struct HexRun {
    CString text;
    COLORREF colour;
};

// Scroll codes of the shared bar.
enum class ScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Top, Bottom };

class CFirmwareCompare {
public:
    CFirmwareCompare();

    BYTE* DeviceBuffer() { return m_device.get(); }
    const BYTE* DeviceBufferConst() const { return m_device.get(); }
    DWORD DeviceLength() const { return m_nDeviceLength; }
    void SetDeviceLength(DWORD length) { m_nDeviceLength = length; }
    DWORD ReferenceLength() const { return m_nReferenceLength; }

    enum class Load { Loaded, TooLarge, Unreadable };
    Load LoadReference(const CString& path);

    // "N/A" without both images, "Yes" when the device image is the reference without its
    // 16-byte suffix, else "No".
    const char* CompareText() const;
    std::vector<HexRun> DeviceView(DWORD start) const;
    CString ReferenceView(DWORD start) const;

    // The device image, then the reference's last 16 bytes (its suffix) when one is loaded.
    bool SaveDeviceImage(const CString& path) const;

    // The path as label 10281 shows it.
    static CString ShownPath(const CString& path);
    static int ScrollTo(ScrollCode code, int position, int limit, int thumb);

private:
    static void AppendByte(CString& text, BYTE b, DWORD index);
    std::unique_ptr<BYTE[]> m_device;
    std::unique_ptr<BYTE[]> m_reference;
    DWORD m_nDeviceLength = 0;
    DWORD m_nReferenceLength = 0;
};
