#pragma once
// What CSpcDevice needs of the host that owns it: the trace, message boxes and the SPC printer's
// row in the device table. Every call may come from any thread.
#include "platform/win/types.h"

class ISpcPanel {
public:
    virtual ~ISpcPanel() = default;

    // One trace line (never waits for the window thread).
    virtual void AddTraceLine(const char* text) = 0;
    // A modal message box with an OK button; the calling thread waits until it is answered.
    virtual void ShowMessage(const char* text, const char* caption) = 0;
    // The record-less row of the SPC printer in the device table: added (again) or cleared.
    virtual void AddSpcDeviceRow() = 0;
    virtual void RemoveSpcRows() = 0;
};
