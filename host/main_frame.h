#pragma once
// KESTRUN's main frame: a caption, a status bar, no menu, no resizing or maximising.
#include "platform/ui/frame.h"

class CMainFrame : public CMDIFrameWnd {
public:
    static constexpr const char* kCaption = "Vellacort Device Firmware Upgrade Application V2.2.8";

    CStatusBar m_wndStatusBar;

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(CREATESTRUCT* cs) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};
