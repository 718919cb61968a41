#pragma once
// The one interface through which the subsystems reach the panel. Everything here may be called
// from any thread unless noted.
#include <vector>

#include "dfu/device_info.h"
#include "platform/win/cstring.h"
#include "platform/win/sync.h"

// The download buttons of the Advanced layout a workflow makes sure are usable: Boot, BSP and
// App; Boot and BSP; BSP and App.
enum class DownloadButtons { All, BootAndBsp, BspAndApp };

class IPanel {
public:
    virtual ~IPanel() = default;

    // One line into the trace; never waits for the window thread.
    virtual void AddTraceLine(const CString& text) = 0;
    virtual void ClearTrace() = 0;

    // Message boxes and file choices, through the prompter; the calling worker waits for the answer.
    virtual int Prompt(const char* text, const char* caption, UINT type) = 0;
    virtual bool ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path) = 0;
    // The same with the dialog's caption; panels without captions of their own ignore it.
    virtual bool ChooseFileTitled(bool open, const char* defaultExt, const char* filter, CString& path, const char*)
    {
        return ChooseFile(open, defaultExt, filter, path);
    }

    // Targets: the selected rows (all rows when none is selected; the selection is cleared), or
    // the record of the combo box's current entry (null with "Invalid device selection").
    virtual bool GetSelectedDevices(std::vector<DEVICEINFO*>& list) = 0;
    virtual DEVICEINFO* GetComboDevice() = 0;

    virtual void SetBusyLamp(bool on) = 0;

    // The few fields operations fill or read, by what they show. Each is enabled when filled.
    virtual void ShowFirmwareName(const CString& text) = 0;
    virtual void ShowDfuState(const CString& text) = 0;
    virtual void ShowDfuStatus(const CString& text) = 0;
    virtual void ShowDetachTimeout(const CString& text) = 0;
    virtual CString DetachTimeoutText() = 0;
    virtual void ShowBootVersion(const CString& text) = 0;
    virtual void ShowBspVersion(const CString& text) = 0;
    virtual void ShowLoopCounters(const CString& text) = 0;
    // The options the technician ticks.
    virtual bool EraseUserSettingsChecked() = 0;
    virtual bool DornellFirmwareChecked() = 0;
    virtual bool UpdateLoopPushed() = 0;

    // Enables the named download buttons and repaints the panel. Panels without them ignore it.
    virtual void EnableDownloadButtons(DownloadButtons) {}
};
