// Dialog and menu resources of the Tamsel plug-in, registered when the library loads.
#include "panel/resource.h"
#include "platform/ui/resource.h"
#include "platform/ui/styles.h"

namespace {
using platform::ui::ControlKind;
using platform::ui::DialogControl;
using platform::ui::DialogTemplate;
using platform::ui::MenuTemplate;

// Flags for controls visible from the start; controls without WS_VISIBLE begin hidden until
// SetAdvancedMode shows them.
constexpr DWORD kShown = WS_VISIBLE | WS_TABSTOP;
// Owner-drawn, so OnDrawItem and DrawOwnerButton paint these buttons.
constexpr DWORD kButton = BS_OWNERDRAW;
// Short aliases that keep each control row of the templates on one line.
constexpr ControlKind Btn = ControlKind::PushButton;
constexpr ControlKind Chk = ControlKind::CheckBox;
constexpr ControlKind Txt = ControlKind::Static;
constexpr ControlKind Edt = ControlKind::Edit;

// Seven columns of command buttons below the device list.
constexpr short Col(int k) { return static_cast<short>(7 + 75 * k); }
// Columns are 75 units apart and rows 17. Col(6) is 457, and with the 71-unit width it ends at
// 528, inside the list's right edge at 532. Row(4) is 184 and ends at 198, inside the group box
// that stops at 202.
constexpr short Row(int k) { return static_cast<short>(116 + 17 * k); }
// The width leaves a 4-unit gap between columns, and the 14-unit height leaves 3 units between
// rows. Edits sit one unit lower at height 12, so they are centred against the buttons.
constexpr short kW = 71;
constexpr short kH = 14;

// Fields in order: the dialog id, the caption, the font and its size, a size of 539 by 291 dialog
// units, and the menu attached to the panel. Only the firmware button and name, the list, and the
// Normal-layout buttons and label start visible.
const DialogTemplate kPanel{
    IDD_DFUUI_PANEL, "DFU", "MS Sans Serif", 8, 539, 291, IDR_DFUUI_MENU,
    {
        {IDC_SELECT_FIRMWARE, Btn, "Select FIRMWARE", 7, 4, 110, kH, kShown | kButton},
        {IDC_FIRMWARE_NAME, Txt, "No Firmware File Selected", 122, 7, 300, 10, WS_VISIBLE},
        {IDC_DEVICE_COMBO, ControlKind::ComboBox, nullptr, 430, 4, 60, 60, CBS_DROPDOWN},
        {IDC_DEVICE_LIST, ControlKind::ListView, nullptr, 7, 24, 525, 86, WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS},
        {IDC_GROUP, ControlKind::GroupBox, nullptr, 4, 112, 531, 90, BS_GROUPBOX},

        // Normal layout.
        {IDC_FULL_UPGRADE, Btn, "Full Upgrade", 7, 116, 110, 16, kShown | kButton},
        {IDC_RECOMMENDED, Txt, "(Recommended)", 7, 134, 110, 10, WS_VISIBLE | SS_CENTER},
        {IDC_DOWNLOAD_APP_ONLY, Btn, "Download Application Only", 125, 116, 110, 16, kShown | kButton},
        {IDC_ERASE_USER_SETTINGS_CHECK, Chk, "Erase User Settings", 245, 114, 100, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
        {IDC_DORNELL_FW_CHECK, Chk, "Download Dornell FW", 245, 127, 100, 10, BS_AUTOCHECKBOX | WS_TABSTOP},

        // Advanced layout.
        {IDC_DETACH, Btn, "DETACH", Col(0), Row(0), kW, kH, kButton},
        {IDC_DETACH_TIMEOUT, Edt, nullptr, Col(1), Row(0) + 1, kW, 12, ES_AUTOHSCROLL | WS_TABSTOP},
        {IDC_DOWNLOAD, Btn, "DOWNLOAD", Col(2), Row(0), kW, kH, kButton},
        {IDC_UPLOAD, Btn, "Upload", Col(3), Row(0), kW, kH, kButton},
        {IDC_ABORT, Btn, "Abort", Col(4), Row(0), kW, kH, kButton},
        {IDC_DRIVER_VERSION, Btn, "Driver Version", Col(5), Row(0), kW, kH, kButton},
        {IDC_SPC_DESCRIPTOR, Btn, "SPC Descriptor", Col(6), Row(0), kW, kH, kButton},

        {IDC_GET_STATE, Btn, "Get State", Col(0), Row(1), kW, kH, kButton},
        {IDC_STATE_TEXT, Edt, nullptr, Col(1), Row(1) + 1, kW, 12, ES_AUTOHSCROLL | ES_READONLY},
        {IDC_GET_STATUS, Btn, "Get Status", Col(2), Row(1), kW, kH, kButton},
        {IDC_STATUS_TEXT, Edt, nullptr, Col(3), Row(1) + 1, kW, 12, ES_AUTOHSCROLL | ES_READONLY},
        {IDC_CLEAR_STATUS, Btn, "Clear Status", Col(4), Row(1), kW, kH, kButton},
        {IDC_USB_RESET_PORT, Btn, "USB Reset Port", Col(5), Row(1), kW, kH, kButton},
        {IDC_USB_CYCLE_PORT, Btn, "USB Cycle Port", Col(6), Row(1), kW, kH, kButton},

        {IDC_DEVICE_DESCRIPTOR, Btn, "Device Descriptor", Col(0), Row(2), kW, kH, kButton},
        {IDC_DFU_DESCRIPTOR, Btn, "DFU Descriptor", Col(1), Row(2), kW, kH, kButton},
        {IDC_INTERFACE_DESCRIPTOR, Btn, "Interface Descriptor", Col(2), Row(2), kW, kH, kButton},
        {IDC_CONFIG_DESCRIPTOR, Btn, "Config Descriptor", Col(3), Row(2), kW, kH, kButton},
        {IDC_STRING_DESCRIPTOR, Btn, "String Descriptor", Col(4), Row(2), kW, kH, kButton},
        {IDC_FLASH_ERASE, Btn, "Flash Erase", Col(5), Row(2), kW, kH, kButton},
        {IDC_ERASE_USER_SETTINGS, Btn, "Erase User Settings", Col(6), Row(2), kW, kH, kButton},

        {IDC_DOWNLOAD_BOOT, Btn, "Download Boot", Col(0), Row(3), kW, kH, kButton},
        {IDC_DOWNLOAD_BSP, Btn, "Download BSP", Col(1), Row(3), kW, kH, kButton},
        {IDC_DOWNLOAD_APP, Btn, "Download App", Col(2), Row(3), kW, kH, kButton},
        {IDC_FLUSH_APPLICATION, Btn, "Flush Application", Col(3), Row(3), kW, kH, kButton},
        {IDC_FLUSH_BSP, Btn, "Flush BSP", Col(4), Row(3), kW, kH, kButton},
        {IDC_TRIGGER_BOOT_UPDATE, Btn, "Trigger Boot Update", Col(5), Row(3), kW, kH, kButton},
        {IDC_LOAD_BSP_SHA, Btn, "Load BSP SHA", Col(6), Row(3), kW, kH, kButton},

        {IDC_VERSION_1, Edt, nullptr, Col(0), Row(4) + 1, kW, 12, ES_AUTOHSCROLL | ES_READONLY},
        {IDC_VERSION_2, Edt, nullptr, Col(1), Row(4) + 1, kW, 12, ES_AUTOHSCROLL | ES_READONLY},
        {IDC_UPDATE_LOOP, Btn, "Start Update loop", Col(2), Row(4), 90, kH, kButton},
        {IDC_LOOP_COUNTERS, Txt, "Good: 0, Bad: 0", Col(3) + 20, Row(4) + 3, 126, 10, 0},
        {IDC_CLEAR_WINDOW, Btn, "Clear Window", Col(6), Row(4), kW, kH, kButton},

        // Present in the resource, never shown.
        {IDC_UNUSED_EDIT, Edt, nullptr, 430, 18, 40, 12, ES_AUTOHSCROLL},
        {IDC_UNUSED_PROGRESS, ControlKind::Progress, nullptr, 430, 18, 40, 8, 0},
        {IDC_UNUSED_RADIO, ControlKind::RadioButton, "Radio1", 430, 18, 40, 10, BS_AUTORADIOBUTTON},
    }};

// Of the labels here, the version label alone lacks WS_VISIBLE and starts hidden; the OK button is
// the default button.
const DialogTemplate kAbout{
    IDD_DFUUI_ABOUT, "About DFU PLUG-IN", "MS Sans Serif", 8, 250, 98, 0,
    {
        {IDC_ABOUT_TITLE, Txt, "KESTRUN (Vellacort Device Firmware Upgrade ) version 2.2.8", 10, 10, 230, 10, WS_VISIBLE},
        {IDC_ABOUT_VERSION, Txt, "Version 2.2.8", 10, 22, 120, 10, 0},
        {IDC_ABOUT_RIGHTS, Txt, "Copyright (C) Vellacort. All rights reserved.", 10, 26, 230, 10, WS_VISIBLE},
        {IDC_ABOUT_WARNING, Txt,
         "Warning: this program is protected by copyright law. Unauthorised copying or distribution of it, or of any "
         "part of it, may be prosecuted.",
         10, 40, 230, 30, WS_VISIBLE},
        {static_cast<UINT>(IDOK), Btn, "OK", 190, 76, 50, 14, kShown | BS_DEFPUSHBUTTON},
    }};

// Only the password row and the OK and Change buttons start visible; the new-password and repeat
// rows and their OK button have no WS_VISIBLE and begin hidden.
const DialogTemplate kPassword{
    IDD_DFUUI_PASSWORD, "Enter admin password...", "MS Sans Serif", 8, 230, 78, 0,
    {
        {IDC_PASSWORD_LABEL, Txt, "Password", 7, 9, 60, 10, WS_VISIBLE},
        {IDC_PASSWORD, Edt, nullptr, 70, 7, 95, 12, kShown | ES_PASSWORD | ES_AUTOHSCROLL},
        {static_cast<UINT>(IDOK), Btn, "OK", 173, 6, 50, 14, kShown | BS_DEFPUSHBUTTON},
        {IDC_CHANGE, Btn, "Change", 173, 23, 50, 14, kShown},
        {IDC_NEW_PASSWORD_LABEL, Txt, "New Password", 7, 26, 60, 10, 0},
        {IDC_NEW_PASSWORD, Edt, nullptr, 70, 24, 95, 12, WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL},
        {IDC_REPEAT_LABEL, Txt, "Repeat", 7, 43, 60, 10, 0},
        {IDC_REPEAT_PASSWORD, Edt, nullptr, 70, 41, 95, 12, WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL},
        {IDC_CHANGE_OK, Btn, "OK", 173, 40, 50, 14, WS_TABSTOP},
    }};

// Two hexadecimal views of 36 lines side by side on one scroll bar.
const DialogTemplate kUpload{
    IDD_DFUUI_UPLOAD, "Firmware Upload", "MS Sans Serif", 8, 470, 330, 0,
    {
        {IDC_REFERENCE_LABEL, Txt, "Reference Firmware", 7, 7, 120, 10, WS_VISIBLE},
        {IDC_DEVICE_LABEL, Txt, "Device Firmware", 235, 7, 120, 10, WS_VISIBLE},
        {IDC_REFERENCE_VIEW, ControlKind::RichEdit, nullptr, 7, 19, 220, 250, WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_READONLY},
        {IDC_DEVICE_VIEW, ControlKind::RichEdit, nullptr, 235, 19, 220, 250, WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_READONLY},
        {IDC_VIEW_SCROLL, ControlKind::ScrollBar, nullptr, 457, 19, 10, 250, WS_VISIBLE},
        {IDC_OPEN_REFERENCE, Btn, "Open ...", 7, 274, 50, 14, kShown},
        {IDC_REFERENCE_PATH, Txt, "", 62, 277, 165, 10, WS_VISIBLE},
        {IDC_UPLOAD_START, Btn, "Upload", 235, 274, 50, 14, kShown},
        {IDC_SAVE_AS, Btn, "Save As ...", 290, 274, 50, 14, kShown | WS_DISABLED},
        {IDC_COMPARES_LABEL, Txt, "Compares:", 350, 277, 40, 10, WS_VISIBLE},
        {IDC_COMPARE_RESULT, Txt, "N/A", 392, 277, 60, 10, WS_VISIBLE},
        {IDC_UPLOAD_PROGRESS, ControlKind::Progress, nullptr, 7, 294, 460, 10, WS_VISIBLE},
        {IDC_UPLOAD_STATUS, Txt, "Ready.", 7, 310, 460, 10, WS_VISIBLE},
    }};

// The Options and Application Flash Chip texts must equal kOptions and kFlashChipMenu in the
// layout code for FindMenuItem to locate them. The flash-chip submenu exists when the menu loads,
// and the Normal layout removes it.
const MenuTemplate kMenu{IDR_DFUUI_MENU,
                         {
                             {"Help", 0, {{"&About DFU PLUG-IN", ID_HELP_ABOUT_PLUGIN, {}}}},
                             {"Options",
                              0,
                              {
                                  {"Application Flash Chip",
                                   0,
                                   {{"Flash Chip 0", ID_FLASH_CHIP_0, {}}, {"Flash Chip 1", ID_FLASH_CHIP_1, {}}}},
                                  {"Advanced", ID_OPTIONS_ADVANCED, {}},
                              }},
                         }};

// A namespace-scope object, so its constructor runs during static initialisation and registers the
// four dialog templates and the one menu template.
const platform::ui::ResourceRegistration kRegistration({&kPanel, &kAbout, &kPassword, &kUpload}, {&kMenu});
}  // namespace
