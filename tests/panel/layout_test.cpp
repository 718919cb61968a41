// Layouts, menus, lamp, keys and target selection of the panel.
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/ui/automation.h"
#include "platform/win/clock.h"
#include "tests/panel/panel_fixture.h"

namespace {

struct VisibilityRow {
    UINT id;
    bool normal;
    bool advanced;
    bool normalModel;  // with m_bEraseModel set
    bool advancedModel;
};

// The layout table, including the controls that depend on the printer model.
const VisibilityRow kVisibility[] = {
    {IDC_DEVICE_LIST, true, true, true, true},
    {IDC_SELECT_FIRMWARE, true, true, true, true},
    {IDC_FIRMWARE_NAME, true, true, true, true},
    {IDC_FULL_UPGRADE, true, false, true, false},
    {IDC_RECOMMENDED, true, false, true, false},
    {IDC_DOWNLOAD_APP_ONLY, true, false, false, false},
    {IDC_ERASE_USER_SETTINGS_CHECK, false, false, true, false},
    {IDC_DORNELL_FW_CHECK, false, false, true, false},
    {IDC_FLASH_ERASE, false, false, false, true},
    {IDC_ERASE_USER_SETTINGS, false, false, false, true},
    {IDC_DETACH, false, true, false, true},
    {IDC_DETACH_TIMEOUT, false, true, false, true},
    {IDC_DOWNLOAD, false, true, false, true},
    {IDC_UPLOAD, false, true, false, true},
    {IDC_GET_STATE, false, true, false, true},
    {IDC_STATE_TEXT, false, true, false, true},
    {IDC_GET_STATUS, false, true, false, true},
    {IDC_STATUS_TEXT, false, true, false, true},
    {IDC_CLEAR_STATUS, false, true, false, true},
    {IDC_ABORT, false, true, false, true},
    {IDC_DRIVER_VERSION, false, true, false, true},
    {IDC_DEVICE_DESCRIPTOR, false, true, false, true},
    {IDC_DFU_DESCRIPTOR, false, true, false, true},
    {IDC_INTERFACE_DESCRIPTOR, false, true, false, true},
    {IDC_CONFIG_DESCRIPTOR, false, true, false, true},
    {IDC_STRING_DESCRIPTOR, false, true, false, true},
    {IDC_USB_RESET_PORT, false, true, false, true},
    {IDC_USB_CYCLE_PORT, false, true, false, true},
    {IDC_SPC_DESCRIPTOR, false, true, false, true},
    {IDC_DOWNLOAD_BOOT, false, true, false, true},
    {IDC_DOWNLOAD_BSP, false, true, false, true},
    {IDC_DOWNLOAD_APP, false, true, false, true},
    {IDC_FLUSH_APPLICATION, false, true, false, true},
    {IDC_FLUSH_BSP, false, true, false, true},
    {IDC_TRIGGER_BOOT_UPDATE, false, true, false, true},
    {IDC_LOAD_BSP_SHA, false, true, false, true},
    {IDC_VERSION_1, false, true, false, true},
    {IDC_VERSION_2, false, true, false, true},
    {IDC_UPDATE_LOOP, false, true, false, true},
    {IDC_LOOP_COUNTERS, false, true, false, true},
    {IDC_CLEAR_WINDOW, false, true, false, true},
    {IDC_DEVICE_COMBO, false, false, false, false},
    {IDC_GROUP, false, false, false, false},
    {IDC_UNUSED_EDIT, false, false, false, false},
    {IDC_UNUSED_PROGRESS, false, false, false, false},
    {IDC_UNUSED_RADIO, false, false, false, false},
};

TEST_F(PanelTest, StartsInTheNormalLayoutWithItsInitialState)
{
    for (const auto& row : kVisibility) EXPECT_EQ(Shown(row.id), row.normal) << "control " << row.id;
    EXPECT_EQ(panel->DetachTimeoutText(), CString("65535"));
    EXPECT_TRUE(panel->Options().eraseUserSettings);
    EXPECT_FALSE(panel->Options().dornellFirmware);
    EXPECT_FALSE(panel->Options().updateLoopPushed);
    // 10267 is a plain check box now, no longer owner-drawn.
    EXPECT_EQ(static_cast<CButton*>(panel->GetDlgItem(IDC_UPDATE_LOOP))->GetButtonStyle(), BS_AUTOCHECKBOX);
    EXPECT_EQ(panel->LampColour(), 0x404040u);
    EXPECT_EQ(FlashChipMenus(), 0);
    EXPECT_EQ(MenuState(ID_OPTIONS_ADVANCED), MF_UNCHECKED);
    auto* list = static_cast<CListCtrl*>(panel->GetDlgItem(IDC_DEVICE_LIST));
    EXPECT_EQ(list->GetColumnWidth(0), 300);
    EXPECT_EQ(list->GetColumnWidth(5), 200);
    CRect trace, clear;
    panel->TraceView().GetWindowRect(&trace);
    panel->GetDlgItem(IDC_CLEAR_WINDOW)->GetWindowRect(&clear);
    EXPECT_EQ(trace.top, clear.bottom + 8);
}

// Each model is run through advanced, normal, advanced, normal, so every layout is applied twice
// and each time after the other one. The check is that switching back and forth lands on the same
// visibility every time.
TEST_F(PanelTest, LayoutsFollowTheTableForBothKindsOfModel)
{
    for (BYTE model : {0, 1}) {
        panel->State().m_bEraseModel = model;
        for (bool advanced : {true, false, true, false}) {
            panel->SetAdvancedMode(advanced);
            for (const auto& row : kVisibility) {
                // A nonzero m_bEraseModel takes the two Model columns of the table; zero takes the
                // plain ones. The advanced flag then picks between the two columns of that pair.
                bool expected = model ? (advanced ? row.advancedModel : row.normalModel) : (advanced ? row.advanced : row.normal);
                EXPECT_EQ(Shown(row.id), expected) << "control " << row.id << (advanced ? " advanced" : " normal") << " model " << int(model);
            }
            // The Select firmware button must be as wide as a reference control of the current
            // layout. In advanced that is Get Status; in normal it is Download App Only, which the
            // table shows only in the normal layout.
            CRect select, reference;
            panel->GetDlgItem(IDC_SELECT_FIRMWARE)->GetWindowRect(&select);
            panel->GetDlgItem(advanced ? IDC_GET_STATUS : IDC_DOWNLOAD_APP_ONLY)->GetWindowRect(&reference);
            EXPECT_EQ(select.Width(), reference.Width());
        }
    }
}

// Applying the same mode twice in a row, as a device arrival does, must neither add a second Flash
// chip popup nor fail to remove it.
TEST_F(PanelTest, FlashChipPopupExistsOnlyInAdvancedAndOnlyOnce)
{
    panel->SetAdvancedMode(true);
    EXPECT_EQ(FlashChipMenus(), 1);
    panel->SetAdvancedMode(true);  // re-applied, as a device arrival does
    EXPECT_EQ(FlashChipMenus(), 1);
    panel->SetAdvancedMode(false);
    EXPECT_EQ(FlashChipMenus(), 0);
    panel->SetAdvancedMode(false);
    EXPECT_EQ(FlashChipMenus(), 0);
}

// The two Flash chip commands act as a pair. Choosing one sets its flag and clears the other's,
// and choosing the checked one again clears it, leaving neither chosen.
TEST_F(PanelTest, FlashChipChoiceIsExclusiveAndTogglesOff)
{
    panel->SetAdvancedMode(true);
    EngineState& s = panel->State();
    Command(ID_FLASH_CHIP_0);
    EXPECT_EQ(s.m_bFlashChip0, 1);
    EXPECT_EQ(MenuState(ID_FLASH_CHIP_0), MF_CHECKED);
    Command(ID_FLASH_CHIP_1);
    EXPECT_EQ(s.m_bFlashChip0, 0);
    EXPECT_EQ(s.m_bFlashChip1, 1);
    EXPECT_EQ(MenuState(ID_FLASH_CHIP_0), MF_UNCHECKED);
    EXPECT_EQ(MenuState(ID_FLASH_CHIP_1), MF_CHECKED);
    Command(ID_FLASH_CHIP_1);
    EXPECT_EQ(s.m_bFlashChip0, 0);
    EXPECT_EQ(s.m_bFlashChip1, 0);
    EXPECT_EQ(MenuState(ID_FLASH_CHIP_1), MF_UNCHECKED);
    // The flags survive a rebuilt popup; its check marks start afresh.
    Command(ID_FLASH_CHIP_0);
    // Leaving and re-entering advanced rebuilds the popup, which is what the check on the next
    // lines tests.
    panel->SetAdvancedMode(false);
    panel->SetAdvancedMode(true);
    EXPECT_EQ(s.m_bFlashChip0, 1);
    EXPECT_EQ(MenuState(ID_FLASH_CHIP_0), MF_UNCHECKED);
}

TEST_F(PanelTest, AdvancedNeedsThePasswordAndLeavesWithout)
{
    ChooseAdvanced(nullptr);  // cancelled
    EXPECT_EQ(panel->State().m_bAdvanced, 0);
    EXPECT_EQ(MenuState(ID_OPTIONS_ADVANCED), MF_UNCHECKED);
    EXPECT_FALSE(Shown(IDC_CLEAR_WINDOW));

    // This is the same password the headless scripts type in the text output tests; any other
    // answer leaves the mode unchanged.
    ChooseAdvanced("harbour?74");
    EXPECT_EQ(panel->State().m_bAdvanced, 1);
    EXPECT_EQ(MenuState(ID_OPTIONS_ADVANCED), MF_CHECKED);
    EXPECT_TRUE(Shown(IDC_CLEAR_WINDOW));
    EXPECT_EQ(FlashChipMenus(), 1);

    // Leaving asks nothing: no dialog is answered here.
    Command(ID_OPTIONS_ADVANCED);
    EXPECT_EQ(panel->State().m_bAdvanced, 0);
    EXPECT_EQ(MenuState(ID_OPTIONS_ADVANCED), MF_UNCHECKED);
    EXPECT_FALSE(Shown(IDC_CLEAR_WINDOW));
    EXPECT_EQ(FlashChipMenus(), 0);
    EXPECT_TRUE(prompter->Requests().empty());
}

// The lamp is timed on the scaled clock, so the test runs at scale 2 and puts scale 1 back at its
// end.
TEST_F(PanelTest, LampBlinksOnTheScaledClockAndGoesGreyAtOnce)
{
    platform::SetTimeScale(2);
    const std::uint64_t start = platform::ScaledNowMs();
    panel->SetBusyLamp(true);
    // The lamp turns full green at once on the call, without waiting for the first timer tick. The
    // blinking then alternates between 0x007F00 and 0x00FF00.
    EXPECT_EQ(panel->LampColour(), 0x00FF00u);
    std::vector<COLORREF> seen;
    std::vector<std::uint64_t> at;
    COLORREF last = panel->LampColour();
    // Each colour change seen while pumping is recorded together with the scaled time it was
    // noticed, until four changes have been collected.
    ASSERT_TRUE(platform::ui::PumpUntil([&] {
        if (panel->LampColour() != last) {
            last = panel->LampColour();
            seen.push_back(last);
            at.push_back(platform::ScaledNowMs());
        }
        return seen.size() >= 4;
    }));
    EXPECT_EQ(seen, (std::vector<COLORREF>{0x007F00, 0x00FF00, 0x007F00, 0x00FF00}));
    // Four periods of 250 ms on the scaled clock since the lamp went on (timers do not fire early;
    // the margin is this test's polling). Counted from the start, not from the first change: a
    // first period that ends late on a loaded machine is followed by shorter ones back on the
    // timer's grid.
    EXPECT_GE(at[3] - start, 4u * 250u - 30u);
    panel->SetBusyLamp(false);
    EXPECT_EQ(panel->LampColour(), 0x404040u);
    COLORREF off = panel->LampColour();
    // The predicate is never true, so this just pumps for the whole timeout. A blink timer still
    // pending would change the colour here, and the next check would catch it.
    platform::ui::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(panel->LampColour(), off);
    platform::SetTimeScale(1);
}

// The update loop's box pushed in is a ticked check box drawn as enabled: its tick is dark, not
// the light grey of the captions, which made it look disabled.
TEST_F(PanelTest, PushedInUpdateLoopBoxIsDrawnEnabled)
{
    // The lambda draws the box in the pushed or released state and saves a screenshot of the panel
    // to a temporary PNG. It then reads the image back, deletes the file and returns the lowest
    // grey level found in the mark's area.
    panel->ApplyAdvancedMode(true);
    const auto darkest = [this](bool pushed) {
        panel->ShowUpdateLoopButton(pushed ? "Stop Update loop" : "Start Update loop", pushed);
        platform::ui::PumpPending();
        const std::string png = ::testing::TempDir() + "update_loop_box.png";
        EXPECT_EQ(platform::ui::SaveScreenshot(panel.get(), png), "");
        const QImage image(QString::fromStdString(png));
        std::remove(png.c_str());
        CWnd* box = panel->GetDlgItem(IDC_UPDATE_LOOP);
        CRect r;
        box->GetWindowRect(&r);
        // The box's screen rectangle is turned into the panel's client coordinates, the ones in
        // which the screenshot's pixels are read.
        panel->ScreenToClient(&r);
        // The mark sits at the box's left end, before the caption.
        int darkest = 255;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < std::min<int>(r.left + r.Height(), r.right); ++x)
                if (image.valid(x, y)) darkest = std::min(darkest, qGray(image.pixel(x, y)));
        return darkest;
    };
    // On the 0 to 255 grey scale, a tick drawn as enabled must reach below 0x50.
    EXPECT_LT(darkest(true), 0x50);
    EXPECT_EQ(static_cast<CButton*>(panel->GetDlgItem(IDC_UPDATE_LOOP))->GetCheck(), BST_CHECKED);
    EXPECT_TRUE(panel->GetDlgItem(IDC_UPDATE_LOOP)->IsWindowEnabled());
}

// Enter and Escape must neither close nor hide the panel, and must not raise any prompt.
TEST_F(PanelTest, EnterEscapeAndDraggingLeaveThePanelAlone)
{
    EXPECT_EQ(platform::ui::PressKey(panel.get(), platform::ui::VK_RETURN), "");
    EXPECT_EQ(platform::ui::PressKey(panel.get(), platform::ui::VK_ESCAPE), "");
    platform::ui::PumpPending();
    EXPECT_TRUE(panel->IsWindowVisible());
    EXPECT_TRUE(prompter->Requests().empty());

    CRect before;
    panel->GetWindowRect(&before);
    // The proposed rectangle is the panel's own moved 50 to the right and 40 down. The panel
    // writes its current rectangle back into it, so a drag never moves the window.
    RECT proposed{before.left + 50, before.top + 40, before.right + 50, before.bottom + 40};
    panel->SendMessage(WM_MOVING, 0, reinterpret_cast<LPARAM>(&proposed));
    EXPECT_EQ(CRect(proposed), before);
}

// These tests insert rows straight into the list control, with item data pointing at the fixture's
// own DEVICEINFO values a, b and c. No engine or simulated printer is involved.
class SelectionTest : public PanelTest {
protected:
    void AddRow(DEVICEINFO* device, const char* name)
    {
        auto* list = static_cast<CListCtrl*>(panel->GetDlgItem(IDC_DEVICE_LIST));
        int row = list->InsertItem(list->GetItemCount(), name);
        list->SetItemData(row, reinterpret_cast<DWORD_PTR>(device));
    }
    CListCtrl* List() { return static_cast<CListCtrl*>(panel->GetDlgItem(IDC_DEVICE_LIST)); }
    DEVICEINFO a, b, c;
};

TEST_F(SelectionTest, NoRowsGiveAnEmptyListAndNoSelectionGivesEveryDevice)
{
    // The vector comes back empty although it held &a. This shows GetSelectedDevices replaces the
    // caller's contents rather than appending to them.
    std::vector<DEVICEINFO*> list{&a};
    EXPECT_TRUE(panel->GetSelectedDevices(list));
    EXPECT_TRUE(list.empty());

    AddRow(nullptr, "SPC printer");  // a row without a record is skipped
    AddRow(&a, "a");
    AddRow(&b, "b");
    EXPECT_TRUE(panel->GetSelectedDevices(list));
    // With nothing selected, every row that carries a record is returned in row order; the null
    // row is left out.
    EXPECT_EQ(list, (std::vector<DEVICEINFO*>{&a, &b}));
}

TEST_F(SelectionTest, TwoSelectedRowsAreTakenInOrderAndNoLongerSelected)
{
    AddRow(&a, "a");
    AddRow(&b, "b");
    AddRow(&c, "c");
    // Row 2 is selected before row 0, yet the result comes out in row order. The selection is
    // cleared by the call itself.
    List()->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    List()->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    std::vector<DEVICEINFO*> list;
    EXPECT_TRUE(panel->GetSelectedDevices(list));
    EXPECT_EQ(list, (std::vector<DEVICEINFO*>{&a, &c}));
    EXPECT_EQ(List()->GetSelectedCount(), 0u);
    // With the highlight gone, the next operation acts on every listed device.
    EXPECT_TRUE(panel->GetSelectedDevices(list));
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(SelectionTest, ComboDeviceIsTheRowOfTheComboSelection)
{
    // With no combo selection there is no device. The call also raises exactly one OK box,
    // captioned Error.
    EXPECT_EQ(panel->GetComboDevice(), nullptr);
    auto requests = prompter->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "Invalid device selection");
    EXPECT_EQ(requests[0].caption, "Error");
    EXPECT_EQ(requests[0].type & MB_TYPEMASK, MB_OK);

    AddRow(&a, "a");
    AddRow(&b, "b");
    panel->DeviceListing().AddString("a");
    panel->DeviceListing().AddString("b");
    EXPECT_EQ(panel->DeviceListing().GetCurSel(), CB_ERR);  // adding selects nothing
    // Combo index 1 maps to list row 1, so its record &b is the combo device.
    panel->DeviceListing().SetCurSel(1);
    EXPECT_EQ(panel->GetComboDevice(), &b);
}

}  // namespace
