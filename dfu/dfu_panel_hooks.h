#pragma once
// The few panel operations the DFU engine needs beyond IPanel: the DFU buttons, and the update
// loop's stop request and result counters.
#include "platform/win/cstring.h"
#include "platform/win/types.h"

class IDfuPanelHooks {
public:
    virtual ~IDfuPanelHooks() = default;
    // Makes sure the DFU buttons of the panel are enabled.
    virtual void EnableDfuButtons() = 0;
    virtual bool IsLoopStopRequested() = 0;
    // The no-suffix-question flag: set for files the workflows generated themselves.
    virtual bool NoSuffixQuestion() = 0;
    virtual void CountLoopResult(bool good) = 0;
    // The update loop's button: the caption it shows, and a new caption with its pushed-in look.
    // Panels without the button show nothing.
    virtual CString UpdateLoopCaption() { return {}; }
    virtual void ShowUpdateLoopButton(const CString& caption, bool pushed)
    {
        (void)caption;
        (void)pushed;
    }
};
