#pragma once
// Control-code layout: device type, access, function and transfer method in one 32-bit value.
#include "platform/win/types.h"

constexpr DWORD FILE_DEVICE_UNKNOWN = 0x00000022;
constexpr DWORD FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN;

constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD METHOD_IN_DIRECT = 1;
constexpr DWORD METHOD_OUT_DIRECT = 2;
constexpr DWORD METHOD_NEITHER = 3;

constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD FILE_WRITE_ACCESS = 2;

constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access)
{
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr DWORD METHOD_FROM_CTL_CODE(DWORD code) { return code & 3; }
constexpr DWORD DEVICE_TYPE_FROM_CTL_CODE(DWORD code) { return (code >> 16) & 0xFFFF; }

// Internal requests of the USB stack (sent down by function drivers with an event, never from
// user mode). Argument1 of the stack location carries the request block or the status word.
constexpr DWORD USB_SUBMIT_URB = 0;
constexpr DWORD USB_RESET_PORT = 1;
constexpr DWORD USB_GET_PORT_STATUS = 4;
constexpr DWORD USB_CYCLE_PORT = 7;
constexpr DWORD IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_USB, USB_SUBMIT_URB, METHOD_NEITHER, FILE_ANY_ACCESS);  // 0x00220003
constexpr DWORD IOCTL_INTERNAL_USB_RESET_PORT = CTL_CODE(FILE_DEVICE_USB, USB_RESET_PORT, METHOD_NEITHER, FILE_ANY_ACCESS);  // 0x00220007
constexpr DWORD IOCTL_INTERNAL_USB_GET_PORT_STATUS = CTL_CODE(FILE_DEVICE_USB, USB_GET_PORT_STATUS, METHOD_NEITHER, FILE_ANY_ACCESS);  // 0x00220013
constexpr DWORD IOCTL_INTERNAL_USB_CYCLE_PORT = CTL_CODE(FILE_DEVICE_USB, USB_CYCLE_PORT, METHOD_NEITHER, FILE_ANY_ACCESS);  // 0x0022001F

// Port status bits (IOCTL_INTERNAL_USB_GET_PORT_STATUS writes them to the ULONG at Argument1).
constexpr ULONG USBD_PORT_ENABLED = 0x1;
constexpr ULONG USBD_PORT_CONNECTED = 0x2;

static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x00220003);
static_assert(IOCTL_INTERNAL_USB_RESET_PORT == 0x00220007);
static_assert(IOCTL_INTERNAL_USB_CYCLE_PORT == 0x0022001F);
