#pragma once
// What the firmware-file operations need from whoever calls them (the panel, a tool, a test):
// where trace lines go, how a message box or a question is shown, and which target the suffix
// names. The panel's members build these from its own state and forward.
#include <functional>
#include <optional>

#include "dfu/dfu_suffix.h"
#include "platform/win/cstring.h"

struct FirmwareContext {
    // One trace line (the panel's AddTraceLine).
    std::function<void(const CString& line)> trace;
    // A modal message box with an OK button.
    std::function<void(const CString& text, const CString& caption)> message;
    // A Yes/No question; true for Yes.
    std::function<bool(const CString& text, const CString& caption)> ask;

    void Trace(const CString& line) const
    {
        if (trace) trace(line);
    }
    void Message(const CString& text, const CString& caption) const
    {
        if (message) message(text, caption);
    }
    bool Ask(const CString& text, const CString& caption) const { return ask ? ask(text, caption) : false; }
};

// The options a conversion reads: the SHA-image command block and the flash-chip choice.
struct ConversionOptions {
    bool bShaBlock = false;
    bool bFlashChip0 = false;
    bool bFlashChip1 = false;
};

// A listed DFU device as the conversions see it.
struct FirmwareDevice {
    CString strName;
    bool bDfuSide = false;  // IsDfuSideDevice: the device is in DFU mode
    DfuTargetIds ids;       // from the device descriptor held in its record
};

// Where the suffix's identifiers come from: the attached SPC printer when there is one, else the
// chosen device, which must be in DFU mode.
struct FirmwareTargets {
    std::optional<DfuTargetIds> spcPrinter;
    std::optional<FirmwareDevice> device;
};
