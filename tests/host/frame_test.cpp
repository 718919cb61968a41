// The main frame and the embedding of the plug-in's panel.
#include <gtest/gtest.h>

#include "host/main_frame.h"
#include "host/plugin_loader.h"
#include "host/resource.h"
#include "platform/ui/automation.h"
#include "platform/ui/menu.h"
#include "tests/panel/gui_test_env.h"

namespace {

TEST(MainFrame, MovableNotSizableWithFourStatusPanesAndThePanelOverItsClientArea)
{
    auto* frame = new CMainFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE));
    EXPECT_EQ(frame->GetWindowText(), CString(CMainFrame::kCaption));
    EXPECT_EQ(frame->GetMenu(), nullptr);  // the frame's menu is discarded
    EXPECT_FALSE(frame->GetStyle() & (WS_THICKFRAME | WS_MAXIMIZEBOX));
    CMenu* system = frame->GetSystemMenu(FALSE);
    for (UINT gone : {SC_RESTORE, SC_MAXIMIZE, SC_SIZE}) EXPECT_EQ(system->GetMenuState(gone, MF_BYCOMMAND), MF_ERROR) << gone;
    for (UINT kept : {SC_MOVE, SC_MINIMIZE, SC_CLOSE}) EXPECT_NE(system->GetMenuState(kept, MF_BYCOMMAND), MF_ERROR) << kept;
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
    CRect client, panelRect, frameClientOnScreen;
    frame->GetClientRect(&client);
    panel->GetWindowRect(&panelRect);
    frameClientOnScreen = client;
    frame->ClientToScreen(&frameClientOnScreen);
    EXPECT_EQ(panelRect, frameClientOnScreen);
    EXPECT_TRUE(panel->IsWindowVisible());
    EXPECT_TRUE(frame->IsWindowVisible());
    delete frame;  // the panel's window goes with the frame
    platform::ui::SetCommandWindow(nullptr);
}

}  // namespace
