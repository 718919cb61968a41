/*
 * Decides whether a printer's boot loader or BSP is current and shows their version strings in the
 * panel's boxes. The SPC face is judged by a date in its configuration string and the DFU face by
 * a two-digit version after the first 'v' of its interface string. ReadDecimal does the digit
 * parsing for both checks. Both Show methods find the selected device and its mode through
 * CPrinterMode, then read the string from the device or the SPC printer.
 */
#include "workflows/image_versions.h"

#include <tuple>

#include "dfu/device_records.h"
#include "platform/win/message_box.h"

namespace {

constexpr int kFirstCurrentDate[3] = {2010, 4, 27};
constexpr int kFirstCurrentBspVersion = 9;
constexpr USHORT kStringBufferLength = 150;
constexpr int kSpcBspVersionLength = 21;

// `count` decimal digits at `at`; false when any is missing or not a digit.
bool ReadDecimal(const CString& text, int at, int count, int& value)
{
    // Out-of-range spans, including a negative start when the text is too short before a '-', fail
    // here rather than reading outside the string.
    if (at < 0 || at + count > text.GetLength()) return false;
    value = 0;
    for (int i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

bool IsSpcBspDateCurrent(const CString& configuration)
{
    const int dash = configuration.Find('-');
    int year = 0, month = 0, day = 0;
    // Year is the four characters before the first '-', month the two after it, and day starts at
    // dash+4, so whatever sits at dash+3 is skipped.
    if (dash < 0 || !ReadDecimal(configuration, dash - 4, 4, year) || !ReadDecimal(configuration, dash + 1, 2, month) ||
        !ReadDecimal(configuration, dash + 4, 2, day))
        return false;
    // The day is only checked against 31, whatever the month.
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    // Midnight local time on both sides: the dates alone decide.
    return std::tie(year, month, day) >= std::tie(kFirstCurrentDate[0], kFirstCurrentDate[1], kFirstCurrentDate[2]);
}

bool IsDfuBspVersionCurrent(const CString& interfaceString, CString& digits)
{
    const int v = interfaceString.Find('v');
    // The two characters go out even when they are not digits, so the caller can show what was
    // read, e.g. "v8x" gives "8x" and is not current.
    digits = v >= 0 ? interfaceString.Mid(v + 1, 2) : CString();
    int version = 0;
    // For example, "v10" reads 10, which is at least 9, so it is current.
    return v >= 0 && ReadDecimal(interfaceString, v + 1, 2, version) && version >= kFirstCurrentBspVersion;
}

bool CImageVersions::IsImageCurrent(DeviceMode mode, const DEVICEINFO* device, CString& versionText)
{
    versionText.Empty();
    if (mode == DeviceMode::SpcBsp) {
        // Without SPC state the text is empty, which has no dash and so is not current.
        versionText = m_spcState ? m_spcState->ConfigurationString() : CString();
        return IsSpcBspDateCurrent(versionText);
    }
    if (mode == DeviceMode::DfuBsp && device) return IsDfuBspVersionCurrent(device->m_strInterface, versionText);
    return false;
}

bool CImageVersions::ReadInterfaceString(const DEVICEINFO& device, CString& text)
{
    CDfuDeviceHandle h(m_ctx.requests);
    if (m_ctx.requests.OpenDfuDevice(device.m_strPath, h.Ref()) != DFU_RESULT_OK) {
        m_ctx.panel.Prompt("Device Not Present", "Error", MB_OK);
        return false;
    }
    const UCHAR index = DfuDescOf(device).InterfaceDescriptor.iInterface;
    // One byte more than the length passed, all zeroed, so the text stays terminated even when the
    // descriptor fills the whole buffer.
    char buffer[kStringBufferLength + 1] = {};
    const DWORD result = m_ctx.requests.DfuGetStringDescriptor(h.Get(), index, buffer, kStringBufferLength);
    if (result == DFU_RESULT_NOT_PRESENT) {
        m_ctx.panel.Prompt("Device Not Present", "Error", MB_OK);
        return false;
    }
    if (result != DFU_RESULT_OK) {
        CString line;
        line.Format("Failed to query string descriptor for device %s, Interface %d", device.m_strName.GetString(), index);
        m_ctx.panel.Prompt(line, "Error", MB_OK);
        return false;
    }
    text = buffer;
    m_ctx.panel.AddTraceLine(text);
    return true;
}

bool CImageVersions::ShowBootVersion()
{
    HeldDevice device;
    m_mode.GetSelectedDevice(device);
    // False only for a device not in DFU boot mode; a failed read still returns true after its
    // message.
    if (m_mode.DetermineDeviceMode(device.get()) != DeviceMode::DfuBoot) return false;
    CString text;
    if (ReadInterfaceString(*device, text)) m_ctx.panel.ShowField(PanelField::BootVersion, text);
    return true;
}

bool CImageVersions::ShowBspVersion()
{
    HeldDevice device;
    m_mode.GetSelectedDevice(device);
    const DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    CString text;
    if (mode == DeviceMode::DfuBsp) {
        if (ReadInterfaceString(*device, text)) m_ctx.panel.ShowField(PanelField::BspVersion, text);
    } else if (mode == DeviceMode::SpcBsp && m_spc) {
        // The first kSpcBspVersionLength characters of the printer's trace strings; other modes
        // leave the box as it was.
        m_ctx.panel.ShowField(PanelField::BspVersion, m_spc->TraceStrings().Left(kSpcBspVersionLength));
    }
    return true;
}
