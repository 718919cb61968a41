#pragma once
// Control codes between the HID calls (HidD_*) and an open HID device path. Device type 0x0B,
// functions from 0x800 (the range left to vendors), buffered.
#include "platform/win/types.h"

namespace platform::hid {

constexpr DWORD HidControlCode(DWORD function) { return (0x0Bu << 16) | (function << 2); }

// out: USHORT vendor, product, version.
constexpr DWORD IOCTL_KHID_GET_ATTRIBUTES = HidControlCode(0x800);
// out: the report descriptor; ERROR_MORE_DATA with a partial copy when out is short.
constexpr DWORD IOCTL_KHID_GET_REPORT_DESCRIPTOR = HidControlCode(0x801);
// in: DWORD HidString; out: 16-bit characters, NUL-terminated when there is room.
constexpr DWORD IOCTL_KHID_GET_STRING = HidControlCode(0x802);
// in: the feature report, ID first.
constexpr DWORD IOCTL_KHID_SET_FEATURE = HidControlCode(0x803);

// {4D1E55B2-F16F-11CF-88CB-001111000030}: the HID device-interface class.
constexpr GUID kHidInterfaceClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

}  // namespace platform::hid
