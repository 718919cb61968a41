#pragma once
// The one interface through which the subsystems reach a screen: what a technician reads, answers
// and ticks. Counters, flags, the selection's meaning and the lock are the engine's, not the
// screen's. Everything here may be called from any thread unless noted.
#include "platform/win/cstring.h"
#include "platform/win/sync.h"

// The download buttons of the Advanced layout a workflow makes sure are usable: Boot, BSP and
// App; Boot and BSP; BSP and App.
enum class DownloadButtons { All, BootAndBsp, BspAndApp };

// The fields operations fill, by what they show.
enum class PanelField { FirmwareName, DfuState, DfuStatus, DetachTimeout, BootVersion, BspVersion, LoopCounters };

// The options the technician ticks, as they stand when asked.
struct PanelOptions {
    bool eraseUserSettings = false;
    bool dornellFirmware = false;
    bool updateLoopPushed = false;
};

class IPanel {
public:
    virtual ~IPanel() = default;

    // One line into the trace; never waits for the window thread.
    virtual void AddTraceLine(const CString& text) = 0;
    virtual void ClearTrace() = 0;

    // Message boxes and file choices, through the prompter; the calling worker waits for the answer.
    // caption may be null (the dialog's own); panels without captions of their own ignore it.
    virtual int Prompt(const char* text, const char* caption, UINT type) = 0;
    virtual bool ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path, const char* caption) = 0;

    virtual void SetBusyLamp(bool on) = 0;
    // Fills the field; the window enables the fields it fills (not the firmware name, the detach
    // time-out and the loop counters, whose layouts decide).
    virtual void ShowField(PanelField field, const CString& text) = 0;
    // The detach time-out as typed; reading it enables the box.
    virtual CString DetachTimeoutText() = 0;
    virtual PanelOptions Options() = 0;
    // Enables the named download buttons and repaints the panel.
    virtual void EnableDownloadButtons(DownloadButtons which) = 0;
};

// A host without a window: nothing to show, clear, light or enable, nothing typed, nothing
// ticked. Such a host supplies only the trace and the answers.
class CWindowlessPanel : public IPanel {
public:
    void ClearTrace() override {}
    void SetBusyLamp(bool) override {}
    void ShowField(PanelField, const CString&) override {}
    CString DetachTimeoutText() override { return ""; }
    PanelOptions Options() override { return {}; }
    void EnableDownloadButtons(DownloadButtons) override {}
};
