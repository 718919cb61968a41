/*
 * Builds each command as a few bytes led by its command code and sends it through SendCommand.
 * SendCommand pads the command to the device's full report length and writes it as a feature or
 * output report. On the reader thread, OnReportReceived parses report IDs 0x06, 0x07, 0x09 and
 * 0x0A into the single m_Report record and passes the window a pointer to it. Any other ID returns
 * 0, so the report reaches the window unparsed.
 */
#include "hid/brantor.h"

#include <cstring>
#include <new>

#include "hid/utility.h"

namespace {

// Sets bits 0 and 1 of word from bits 0 and 1 of value; the other bits keep theirs.
void SetLowBits(DWORD& word, BYTE value) { word = (word & ~DWORD{3}) | (value & 3u); }

}  // namespace

CBrantor::CBrantor(HANDLE hDevice, HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData, HWND hNotifyWnd,
                   BOOL bOwnsHandle)
    : CHIDDevice(hDevice, hDevInfo, pInterfaceData, hNotifyWnd, bOwnsHandle)
{
}

// The reader calls OnReportReceived: it must stop before this part of the object goes.
CBrantor::~CBrantor() { CancelReadReports(); }

BOOL CBrantor::SendCommand(BYTE useFeature, const BYTE* command, DWORD length)
{
    // WriteReport writes GetReportBufferSize bytes and SetFeature writes the feature length, so
    // the buffer must be at least that long. For example, lengths 64 and 8 with a 5-byte command
    // give a 64-byte buffer whose bytes 5 to 63 are 0.
    DWORD size = GetReportBufferSize();
    if (size < length) size = length;  // a device without reports still gets no short buffer
    BYTE* report = new (std::nothrow) BYTE[size]();
    if (!report) return FALSE;
    std::memcpy(report, command, length);
    // Only 1 selects a feature report; 0, 2 or any other value sends an output report.
    BOOL ok = useFeature == 1 ? SetFeature(report) : WriteReport(report);
    delete[] report;
    return ok;
}

BOOL CBrantor::Ack(BYTE useFeature, BYTE a, BYTE b)
{
    // b goes in byte 1 and a in byte 2, the reverse of the parameter order.
    const BYTE c[] = {0x01, b, a};
    return SendCommand(useFeature, c, sizeof c);
}

BOOL CBrantor::EnableDevice(BYTE useFeature)
{
    const BYTE c[] = {0x02, 0x00};
    return SendCommand(useFeature, c, sizeof c);
}

BOOL CBrantor::DisableDevice(BYTE useFeature)
{
    const BYTE c[] = {0x03, 0x00};
    return SendCommand(useFeature, c, sizeof c);
}

BOOL CBrantor::SelfTest(BYTE useFeature, BYTE value)
{
    const BYTE c[] = {0x04, value};
    return SendCommand(useFeature, c, sizeof c);
}

BOOL CBrantor::RequestGATReport(BYTE useFeature)
{
    const BYTE c[] = {0x05, 0x00};
    return SendCommand(useFeature, c, sizeof c);
}

BOOL CBrantor::CalculateCRC(BYTE useFeature, DWORD seed)
{
    // The seed goes low byte first: 0x12345678 is sent as 08 78 56 34 12.
    const BYTE c[] = {0x08, static_cast<BYTE>(seed), static_cast<BYTE>(seed >> 8), static_cast<BYTE>(seed >> 16),
                      static_cast<BYTE>(seed >> 24)};
    return SendCommand(useFeature, c, sizeof c);
}

int CBrantor::OnReportReceived(_HID_REPORT_INFO* pInfo)
{
    if (!pInfo || !pInfo->pReport) return 0;
    const BYTE* r = pInfo->pReport;
    const BYTE id = r[0];
    // These fields are set before the ID is checked, so an unrecognised report also updates them.
    m_Report.stArrival = pInfo->stArrival;
    m_Report.pDevice = pInfo->pDevice;
    m_Report.bReportID = id;
    // Fields beyond what was read count as 0, so a short report never reads past its bytes.
    auto at = [&](DWORD i) -> BYTE { return i <= pInfo->dwDataLength ? r[i] : 0; };
    switch (id) {
    // Only bits 0 and 1 change; the higher bits keep what earlier reports left there.
    case 0x06: SetLowBits(m_Report.dwStatus, at(1)); break;
    case 0x0A: SetLowBits(m_Report.dwStatus2, at(1)); break;
    case 0x07:
        m_Report.bData1 = at(1);
        m_Report.bData2 = at(2);
        m_Report.pData = pInfo->pReport + 3;
        break;
    case 0x09:
        for (DWORD i = 0; i < 4; ++i) m_Report.abValues[i] = at(i + 1);
        break;
    default: return 0;
    }
    // This returns without waiting for the window, and wParam is m_Report itself, not a copy.
    SendMessageCallback(m_hNotifyWnd, WM_BRANTOR_REPORT_PARSED, reinterpret_cast<WPARAM>(&m_Report), 0,
                        OnReportProcessedCallback, reinterpret_cast<ULONG_PTR>(&m_Report));
    // Nonzero tells the reader the report was taken: it frees its info and reuses the buffer
    // instead of sending WM_HID_REPORT_RECEIVED.
    return 1;
}

// Empty because the record lives in the device, so nothing needs freeing when the window is done.
void CBrantor::OnReportProcessedCallback(HWND, UINT, ULONG_PTR, LRESULT) {}

void CBrantor::LogMessage(char* pszText, int bWithTime) { CUtility::LogMessage(pszText, bWithTime); }
