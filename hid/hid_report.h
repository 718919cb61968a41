#pragma once
// Reports as the Brantor classes pass them around, and the messages that carry them.
#include "platform/win/systime.h"
#include "platform/win/message.h"

class CHIDDevice;

// A report as bytes: byte 0 the report ID, then its data. Buffers handed to the library hold the
// device's full report length.
using _HID_REPORT = BYTE;

struct _HID_REPORT_INFO {
    SYSTEMTIME stArrival;  // UTC
    CHIDDevice* pDevice;   // the device object that read it
    DWORD dwDataLength;    // bytes read minus the report ID byte
    _HID_REPORT* pReport;  // report ID first
};

// To the notification window: a report the device object did not take (wParam: _HID_REPORT_INFO*).
constexpr UINT WM_HID_REPORT_RECEIVED = 0x0C01;
// From CBrantor: a report it took and parsed (wParam: the parsed record).
constexpr UINT WM_BRANTOR_REPORT_PARSED = 0x0F00;
