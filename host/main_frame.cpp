/*
 * Shapes the main frame before and after creation and routes its two commands. PreCreateWindow
 * drops any menu and the sizing styles. OnCreate adds the status bar and removes restore, maximise
 * and size from the system menu. OnCommand opens the About box modally or quits with status 0.
 */
#include "host/main_frame.h"

#include "host/about_dlg.h"
#include "platform/ui/app.h"

namespace {
const UINT kIndicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    if (cs.hMenu) {
        DestroyMenu(cs.hMenu);
        cs.hMenu = nullptr;
    }
    cs.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    cs.lpszName = kCaption;
    // Replaced by the panel's size once it is embedded.
    cs.cx = 160;
    cs.cy = 280;
    return CMDIFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(CREATESTRUCT* cs)
{
    if (CMDIFrameWnd::OnCreate(cs) == -1) return -1;
    // The count 4 must match the number of entries in kIndicators, or panes go missing or are read
    // past the array.
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(kIndicators, 4)) return -1;
    if (CMenu* system = GetSystemMenu(FALSE)) {
        system->RemoveMenu(SC_RESTORE, MF_BYCOMMAND);
        system->RemoveMenu(SC_MAXIMIZE, MF_BYCOMMAND);
        system->RemoveMenu(SC_SIZE, MF_BYCOMMAND);
    }
    return 0;
}

BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only the low word carries the command id, so menu and accelerator sources are handled alike.
    switch (LOWORD_OF(wParam)) {
    case ID_APP_ABOUT: {
        CAboutDlg about;
        about.DoModal();
        return TRUE;
    }
    case ID_APP_EXIT:
        platform::ui::QuitGui(0);
        return TRUE;
    default:
        return CMDIFrameWnd::OnCommand(wParam, lParam);
    }
}
