#pragma once
// A shown panel with a scripted prompter.
#include <gtest/gtest.h>

#include <functional>

#include "panel/dfu_ui_wnd.h"
#include "panel/resource.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompter.h"
#include "tests/panel/gui_test_env.h"

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prompter = std::make_shared<platform::ui::ScriptedPrompter>();
        platform::ui::SetPrompter(prompter);
        AfxGetApp()->WriteProfileString("Advanced", "PasswordString", "");
        panel = std::make_unique<CDfuUIWnd>(nullptr);
        ASSERT_TRUE(panel->Create(IDD_DFUUI_PANEL));
        panel->ShowWindow(SW_SHOW);
        platform::ui::PumpPending();
    }
    void TearDown() override
    {
        panel.reset();
        platform::ui::SetPrompter(nullptr);
    }

    bool Shown(UINT id) { return (panel->GetDlgItem(static_cast<int>(id))->GetStyle() & WS_VISIBLE) != 0; }
    void Command(UINT id) { panel->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0); }
    // Clicks a button as the user does: the toolkit's click, routed as a button command.
    void Click(UINT id)
    {
        CWnd* button = panel->GetDlgItem(static_cast<int>(id));
        panel->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button->m_hWnd));
    }
    UINT MenuState(UINT id) { return panel->GetMenu()->GetMenuState(id, MF_BYCOMMAND); }
    // Number of "Application Flash Chip" items in the Options menu.
    int FlashChipMenus()
    {
        CMenu* bar = panel->GetMenu();
        int count = 0;
        for (UINT i = 0; i < bar->GetMenuItemCount(); ++i) {
            CString text;
            bar->GetMenuString(i, text, MF_BYPOSITION);
            if (!(text == "Options")) continue;
            CMenu* options = bar->GetSubMenu(static_cast<int>(i));
            for (UINT j = 0; j < options->GetMenuItemCount(); ++j) {
                options->GetMenuString(j, text, MF_BYPOSITION);
                if (text == "Application Flash Chip") ++count;
            }
        }
        return count;
    }
    // Runs fn inside the loop of the next modal dialog, once it is open.
    static void WhenModalOpen(std::function<void(CDialog&)> fn)
    {
        platform::ui::RunLater(0, [fn] {
            if (CDialog* dlg = platform::ui::ActiveModalDialog())
                fn(*dlg);
            else
                WhenModalOpen(fn);
        });
    }
    // Chooses Options > Advanced and answers the password dialog with password (empty: cancel).
    void ChooseAdvanced(const char* password)
    {
        WhenModalOpen([password](CDialog& dlg) {
            if (password) {
                dlg.GetDlgItem(static_cast<int>(IDC_PASSWORD))->SetWindowText(password);
                dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            }
            if (dlg.IsWindowVisible()) dlg.EndDialog(IDCANCEL);
        });
        Command(ID_OPTIONS_ADVANCED);
    }

    std::shared_ptr<platform::ui::ScriptedPrompter> prompter;
    std::unique_ptr<CDfuUIWnd> panel;
};
