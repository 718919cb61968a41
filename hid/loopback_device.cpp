/*
 * Acts as a HID device with no handle. Its attributes, capabilities and strings are fixed
 * constants set after the base constructor has read nothing. ReadReports and CancelReadReports
 * only toggle a flag and start no thread. While the flag is set, WriteReport and SetFeature send
 * the caller's buffer straight to the notification window and return after the window has handled
 * it.
 */
#include "hid/loopback_device.h"

#include <new>

namespace {
constexpr USHORT kVendorId = 312;
constexpr USHORT kProductId = 1863;
constexpr USHORT kVersion = 264;
// Used for input, output and feature lengths alike, so each echoed report claims 63 data bytes.
constexpr USHORT kReportLength = 64;
}  // namespace

// The null handle makes SetHIDInfo read nothing and leave the strings empty; they are replaced
// below.
CHIDLoopbackDevice::CHIDLoopbackDevice(HWND hNotifyWnd) : CHIDDevice(nullptr, nullptr, nullptr, hNotifyWnd, FALSE)
{
    m_Attributes.VendorID = kVendorId;
    m_Attributes.ProductID = kProductId;
    m_Attributes.VersionNumber = kVersion;
    m_Caps.InputReportByteLength = kReportLength;
    m_Caps.OutputReportByteLength = kReportLength;
    m_Caps.FeatureReportByteLength = kReportLength;
    m_Caps.UsagePage = 0;
    m_Caps.Usage = 0;
    m_pszManufacturer = MakeString("Hollowbeck");
    m_pszProduct = MakeString("HID Software Loopback Device");
    m_pszSerialNumber = MakeString("Version 1.8");
}

CHIDLoopbackDevice::~CHIDLoopbackDevice() = default;

BOOL CHIDLoopbackDevice::ReadReports()
{
    // Only sets the flag; the base dispatcher is never started.
    m_bReading = true;
    return TRUE;
}

void CHIDLoopbackDevice::CancelReadReports() { m_bReading = false; }

BOOL CHIDLoopbackDevice::WriteReport(_HID_REPORT* pReport)
{
    // Writes made while not reading are dropped yet still return TRUE.
    if (m_bReading) SendLoopback(pReport);
    return TRUE;
}

BOOL CHIDLoopbackDevice::SetFeature(_HID_REPORT* pReport)
{
    if (m_bReading) SendLoopback(pReport);
    return TRUE;
}

char* CHIDLoopbackDevice::GetManufacturerString() { return m_pszManufacturer.get(); }
char* CHIDLoopbackDevice::GetProductString() { return m_pszProduct.get(); }
char* CHIDLoopbackDevice::GetSerialNumberString() { return m_pszSerialNumber.get(); }

void CHIDLoopbackDevice::SendLoopback(_HID_REPORT* pReport)
{
    auto* info = new (std::nothrow) _HID_REPORT_INFO{};
    if (!info) return;
    GetSystemTime(&info->stArrival);
    info->pDevice = this;
    // Always the output length minus the ID byte, however many bytes the caller meant.
    info->dwDataLength = static_cast<DWORD>(GetOutputReportMaxSize()) - 1;
    info->pReport = pReport;  // stays the caller's
    // SendMessage blocks until the window returns, so info and the caller's buffer stay valid
    // while the window reads them, and info can be freed right after.
    SendMessage(m_hNotifyWnd, WM_HID_REPORT_RECEIVED, reinterpret_cast<WPARAM>(info), 0);
    delete info;
}
