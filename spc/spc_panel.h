#pragma once
// What CSpcDevice needs of the panel that owns it. The panel implements it over its trace view,
// prompter, device table and window timers; every call may come from any thread except where noted.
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
    // Window timers of the panel (2000, 3000, 4000, 5000, 7000). Setting a running timer restarts
    // it. Each firing reaches CSpcDevice::OnTimer on the window thread.
    virtual void SetSpcTimer(UINT id, UINT periodMs) = 0;
    virtual void KillSpcTimer(UINT id) = 0;
};

// Timer ids of CSpcDevice.
constexpr UINT SPC_TIMER_STATUS_POLL = 2000;
constexpr UINT SPC_TIMER_REDETECT = 3000;
constexpr UINT SPC_TIMER_SETTLE = 4000;
constexpr UINT SPC_TIMER_TICK = 5000;    // 50 ms ticks of the download waits
constexpr UINT SPC_TIMER_SECOND = 7000;  // 1 s ticks of the state waits
