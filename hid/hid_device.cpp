/*
 * Adds HID information and report I/O on top of CGenericDevice. Construction reads attributes,
 * capabilities and three strings from the handle, and creates a dispatcher bound to this object;
 * the dispatcher's thread reads input reports and calls OnReportReceived. Report writes are sized
 * by the capabilities. A copy shares the strings and handle but gets its own unstarted dispatcher,
 * and destruction stops the dispatcher first.
 */
#include "hid/hid_device.h"

#include <cstring>
#include <new>

const GUID CHIDDevice::HidClassGuid{0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
const GUID CHIDDevice::HidInterfaceGuid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

namespace {

// 506 bytes hold 253 WCHARs.
constexpr ULONG kStringBufferBytes = 506;
constexpr ULONG kStringLimit = 253;  // characters, as the HID calls are given it

using StringReader = BOOLEAN (*)(HANDLE, PVOID, ULONG);

std::shared_ptr<char[]> ReadString(HANDLE device, StringReader read)
{
    WCHAR wide[kStringBufferBytes / sizeof(WCHAR)] = {};
    // A null handle or a failed call yields an empty string.
    if (device && read(device, wide, kStringLimit)) {
        // Forces a terminator in the last element so the length scan stays inside the array.
        wide[kStringBufferBytes / sizeof(WCHAR) - 1] = 0;
        int length = 0;
        while (wide[length]) ++length;
        std::shared_ptr<char[]> text(new (std::nothrow) char[length + 1]());
        // A zero length skips the conversion, which would fail on zero input; the zeroed buffer is
        // already an empty string.
        if (text && (length == 0 || WideCharToMultiByte(CP_ACP, 0, wide, length, text.get(), length, nullptr, nullptr)))
            return text;
    }
    // Uses plain new, so the getters never see null.
    return std::shared_ptr<char[]>(new char[1]());
}

}  // namespace

CHIDDevice::CHIDDevice(HANDLE hDevice, HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData, HWND hNotifyWnd,
                       BOOL bOwnsHandle)
    : CGenericDevice(hDevice, hDevInfo, pInterfaceData, &HidClassGuid, &HidInterfaceGuid, bOwnsHandle),
      m_hNotifyWnd(hNotifyWnd),
      m_pDispatcher(std::make_unique<CHIDReportDispatcher>(hNotifyWnd, this))
{
    m_Attributes.Size = sizeof(HIDD_ATTRIBUTES);
    SetHIDInfo();
}

CHIDDevice::CHIDDevice(const CHIDDevice& other)
    : CGenericDevice(other),
      m_hNotifyWnd(other.m_hNotifyWnd),
      m_pDispatcher(std::make_unique<CHIDReportDispatcher>(other.m_hNotifyWnd, this)),
      m_Caps(other.m_Caps),
      m_Attributes(other.m_Attributes),
      m_pszManufacturer(other.m_pszManufacturer),
      m_pszProduct(other.m_pszProduct),
      m_pszSerialNumber(other.m_pszSerialNumber)
{
}

CHIDDevice& CHIDDevice::operator=(const CHIDDevice& other)
{
    if (this == &other) return *this;
    CancelReadReports();  // our reader must not read from the handle we are about to let go
    CGenericDevice::operator=(other);
    m_hNotifyWnd = other.m_hNotifyWnd;
    // The dispatcher itself is kept and only its window changes; reading stays stopped until
    // ReadReports is called again.
    m_pDispatcher->SetNotificationWnd(m_hNotifyWnd);
    m_Caps = other.m_Caps;
    m_Attributes = other.m_Attributes;
    m_pszManufacturer = other.m_pszManufacturer;
    m_pszProduct = other.m_pszProduct;
    m_pszSerialNumber = other.m_pszSerialNumber;
    return *this;
}

CHIDDevice::~CHIDDevice() { m_pDispatcher.reset(); }  // stops the reader while the device is whole

std::shared_ptr<char[]> CHIDDevice::MakeString(const char* text)
{
    std::size_t n = std::strlen(text);
    std::shared_ptr<char[]> s(new char[n + 1]);
    std::memcpy(s.get(), text, n + 1);
    return s;
}

void CHIDDevice::SetHIDInfo()
{
    HANDLE h = GetHandle();
    // With no handle, the attributes and caps stay zero, so every report length is 0.
    if (h && !HidD_GetAttributes(h, &m_Attributes)) {
        m_Attributes.VendorID = m_Attributes.ProductID = m_Attributes.VersionNumber = 0;
    }
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (h && HidD_GetPreparsedData(h, &preparsed)) {
        // When the caps can't be read, all lengths become 0: the reader then just waits to be
        // stopped, and WriteReport writes 0 bytes.
        if (HidP_GetCaps(preparsed, &m_Caps) != HIDP_STATUS_SUCCESS) m_Caps = HIDP_CAPS{};
        HidD_FreePreparsedData(preparsed);
    }
    m_pszManufacturer = ReadString(h, HidD_GetManufacturerString);
    m_pszProduct = ReadString(h, HidD_GetProductString);
    m_pszSerialNumber = ReadString(h, HidD_GetSerialNumberString);
}

DWORD CHIDDevice::GetReportBufferSize() const
{
    // For example, output 65 and feature 9 give 65.
    return m_Caps.OutputReportByteLength > m_Caps.FeatureReportByteLength ? m_Caps.OutputReportByteLength
                                                                          : m_Caps.FeatureReportByteLength;
}

BOOL CHIDDevice::ReadReports() { return m_pDispatcher->Start() ? TRUE : FALSE; }

void CHIDDevice::CancelReadReports() { m_pDispatcher->Stop(); }

BOOL CHIDDevice::WriteReport(_HID_REPORT* pReport)
{
    HANDLE h = GetHandle();
    if (!h || !pReport) return FALSE;
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!event) return FALSE;
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD written = 0;
    // Always writes GetReportBufferSize bytes, whatever the report, so pReport must be at least
    // that long.
    BOOL ok = WriteFile(h, pReport, GetReportBufferSize(), &written, &ov);
    // Waits for a pending write, so the caller sees the write as synchronous.
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &written, TRUE);
    CloseHandle(event);
    return ok;
}

BOOL CHIDDevice::SetFeature(_HID_REPORT* pReport)
{
    HANDLE h = GetHandle();
    if (!h || !pReport) return FALSE;
    return HidD_SetFeature(h, pReport, m_Caps.FeatureReportByteLength) ? TRUE : FALSE;
}

// The base class takes nothing, so every report goes on to the window.
int CHIDDevice::OnReportReceived(_HID_REPORT_INFO*) { return 0; }
