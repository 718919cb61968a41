// The main frame and the embedding of the plug-in's panel.
#include <gtest/gtest.h>

#include "host/about_dlg.h"
#include "host/main_frame.h"
#include "host/plugin_loader.h"
#include "host/resource.h"
#include "host/version_info.h"
#include "platform/ui/controls.h"
#include "platform/ui/automation.h"
#include "platform/ui/menu.h"
#include "tests/panel/gui_test_env.h"

namespace {

TEST(MainFrame, MovableNotSizableWithFourStatusPanesAndThePanelOverItsClientArea)
{
    // Allocated with new because deleting it also destroys the panel's window.
    auto* frame = new CMainFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE));
    EXPECT_EQ(frame->GetWindowText(), CString(CMainFrame::kCaption));
    EXPECT_EQ(frame->GetMenu(), nullptr);  // the frame's menu is discarded
    EXPECT_FALSE(frame->GetStyle() & (WS_THICKFRAME | WS_MAXIMIZEBOX));
    CMenu* system = frame->GetSystemMenu(FALSE);
    // MF_ERROR means the command is not in the system menu: restore, maximize and size are
    // removed, while move, minimize and close stay.
    for (UINT gone : {SC_RESTORE, SC_MAXIMIZE, SC_SIZE}) EXPECT_EQ(system->GetMenuState(gone, MF_BYCOMMAND), MF_ERROR) << gone;
    for (UINT kept : {SC_MOVE, SC_MINIMIZE, SC_CLOSE}) EXPECT_NE(system->GetMenuState(kept, MF_BYCOMMAND), MF_ERROR) << kept;
    // One text pane and then the caps, num and scroll-lock indicators, in that order.
    ASSERT_EQ(frame->m_wndStatusBar.GetCount(), 4);
    EXPECT_EQ(frame->m_wndStatusBar.GetItemID(0), ID_SEPARATOR);
    EXPECT_EQ(frame->m_wndStatusBar.GetItemID(1), ID_INDICATOR_CAPS);
    EXPECT_EQ(frame->m_wndStatusBar.GetItemID(2), ID_INDICATOR_NUM);
    EXPECT_EQ(frame->m_wndStatusBar.GetItemID(3), ID_INDICATOR_SCRL);
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), CString("Ready"));

    // The tests run in the bin folder, where the plug-in is.
    ASSERT_EQ(LoadPlugin(frame), "");
    CWnd* panel = platform::ui::CommandWindow();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetParent(), frame);
    // The panel's window rectangle is in screen coordinates, so the frame's client rectangle is
    // converted to screen coordinates before comparing; equality means the panel covers exactly
    // the client area.
    CRect client, panelRect, frameClientOnScreen;
    frame->GetClientRect(&client);
    panel->GetWindowRect(&panelRect);
    frameClientOnScreen = client;
    frame->ClientToScreen(&frameClientOnScreen);
    EXPECT_EQ(panelRect, frameClientOnScreen);
    EXPECT_TRUE(panel->IsWindowVisible());
    EXPECT_TRUE(frame->IsWindowVisible());
    delete frame;  // the panel's window goes with the frame
    // Clears the registered command window, which would otherwise still point at the window
    // destroyed with the frame.
    platform::ui::SetCommandWindow(nullptr);
}

// The About box shows the frame's icon, the picture and the version information beside the
// design's own texts.
TEST(AboutBox, ShowsTheIconThePictureAndTheVersionInformation)
{
    CAboutDlg about;
    ASSERT_TRUE(about.Create(IDD_ABOUTBOX));
    // Each image control's id with the width and height its image must have.
    struct Image {
        UINT id;
        LONG cx, cy;
    } images[] = {{IDC_ABOUT_ICON, 32, 32}, {IDC_ABOUT_PICTURE, 64, 64}};
    for (const auto& i : images) {
        // The cast assumes each control is a static control that holds an image.
        auto* control = static_cast<CStatic*>(about.GetDlgItem(i.id));
        ASSERT_NE(control, nullptr) << i.id;
        const SIZE size = control->GetImageSize();
        EXPECT_EQ(size.cx, i.cx) << i.id;
        EXPECT_EQ(size.cy, i.cy) << i.id;
    }
    CString text;
    about.GetDlgItemText(IDC_ABOUT_VERSION_TEXT, text);
    EXPECT_EQ(text, CString("KESTRUN Version 1.2.2.4"));
    about.GetDlgItemText(IDC_ABOUT_FILE_VERSION_TEXT, text);
    EXPECT_EQ(text, CString("KESTRUN Application 2.2.8.0\nKESTRUN DFU Downloader Application"));
    // The box was created modeless with Create, so it has to be destroyed here.
    about.DestroyWindow();
}

}  // namespace
