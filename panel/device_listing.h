#pragma once
// The device combo box (control 8000): a plain combo box under its own name; and the request by
// which automation sets the device list's selection.
#include <string>

#include "platform/ui/controls.h"
#include "platform/win/message.h"

class CDeviceListing : public CComboBox {};

// Sent to the panel window (lParam: DeviceSelectRequest*): selects device-list rows as a user's
// click would. `what` is a row number from 1, "all", or "serial=S" (the rows whose printer's USB
// serial number string is S); `error` comes back empty, or saying what was asked and what the
// list holds when nothing matched (the selection is then left as it was).
constexpr UINT WM_SELECT_DEVICES = WM_APP + 0x102;
struct DeviceSelectRequest {
    std::string what;
    std::string error;
};
