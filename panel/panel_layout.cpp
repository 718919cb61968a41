// The Normal and Advanced layouts, and the menu items that go with them.
#include <cstring>

#include "panel/dfu_ui_wnd.h"
#include "panel/password_dlg.h"
#include "panel/about_dlg.h"
#include "panel/resource.h"
#include "platform/ui/menu.h"

namespace {
// Both texts must equal the menu resource's item texts exactly, because FindMenuItem matches by
// string comparison.
constexpr const char* kOptions = "Options";
constexpr const char* kFlashChipMenu = "Application Flash Chip";

// One control's visibility in each layout: normal for the Normal layout, advanced for the Advanced
// one.
struct LayoutRow {
    UINT id;
    bool normal;
    bool advanced;
};

// Controls whose visibility is the same for every model; the model-dependent ones (10268,
// 10272, 10273, 10274, 10275) are handled after the table.
constexpr LayoutRow kLayout[] = {
    {IDC_DEVICE_LIST, true, true},        {IDC_SELECT_FIRMWARE, true, true},     {IDC_FIRMWARE_NAME, true, true},
    {IDC_FULL_UPGRADE, true, false},      {IDC_RECOMMENDED, true, false},        {IDC_DOWNLOAD_APP_ONLY, true, false},
    {IDC_FLASH_ERASE, false, false},      {IDC_ERASE_USER_SETTINGS, false, false},
    {IDC_DETACH, false, true},            {IDC_DETACH_TIMEOUT, false, true},     {IDC_DOWNLOAD, false, true},
    {IDC_UPLOAD, false, true},            {IDC_GET_STATE, false, true},          {IDC_STATE_TEXT, false, true},
    {IDC_GET_STATUS, false, true},        {IDC_STATUS_TEXT, false, true},        {IDC_CLEAR_STATUS, false, true},
    {IDC_ABORT, false, true},             {IDC_DRIVER_VERSION, false, true},     {IDC_DEVICE_DESCRIPTOR, false, true},
    {IDC_DFU_DESCRIPTOR, false, true},    {IDC_INTERFACE_DESCRIPTOR, false, true}, {IDC_CONFIG_DESCRIPTOR, false, true},
    {IDC_STRING_DESCRIPTOR, false, true}, {IDC_USB_RESET_PORT, false, true},     {IDC_USB_CYCLE_PORT, false, true},
    {IDC_SPC_DESCRIPTOR, false, true},    {IDC_DOWNLOAD_BOOT, false, true},      {IDC_DOWNLOAD_BSP, false, true},
    {IDC_DOWNLOAD_APP, false, true},      {IDC_FLUSH_APPLICATION, false, true},  {IDC_FLUSH_BSP, false, true},
    {IDC_TRIGGER_BOOT_UPDATE, false, true}, {IDC_LOAD_BSP_SHA, false, true},     {IDC_VERSION_1, false, true},
    {IDC_VERSION_2, false, true},         {IDC_UPDATE_LOOP, false, true},        {IDC_LOOP_COUNTERS, false, true},
    {IDC_CLEAR_WINDOW, false, true},      {IDC_ERASE_USER_SETTINGS_CHECK, false, false},
    {IDC_DORNELL_FW_CHECK, false, false}, {IDC_DEVICE_COMBO, false, false},      {IDC_GROUP, false, false},
    {IDC_UNUSED_EDIT, false, false},      {IDC_UNUSED_PROGRESS, false, false},   {IDC_UNUSED_RADIO, false, false},
};

// Command controls of both layouts: all stay enabled whatever runs.
constexpr UINT kCommandControls[] = {
    IDC_SELECT_FIRMWARE, IDC_FULL_UPGRADE,   IDC_DOWNLOAD_APP_ONLY,  IDC_FLASH_ERASE,        IDC_ERASE_USER_SETTINGS,
    IDC_DETACH,          IDC_DETACH_TIMEOUT, IDC_DOWNLOAD,           IDC_UPLOAD,             IDC_GET_STATE,
    IDC_GET_STATUS,      IDC_CLEAR_STATUS,   IDC_ABORT,              IDC_DRIVER_VERSION,     IDC_DEVICE_DESCRIPTOR,
    IDC_DFU_DESCRIPTOR,  IDC_INTERFACE_DESCRIPTOR, IDC_CONFIG_DESCRIPTOR, IDC_STRING_DESCRIPTOR, IDC_USB_RESET_PORT,
    IDC_USB_CYCLE_PORT,  IDC_SPC_DESCRIPTOR, IDC_DOWNLOAD_BOOT,      IDC_DOWNLOAD_BSP,       IDC_DOWNLOAD_APP,
    IDC_FLUSH_APPLICATION, IDC_FLUSH_BSP,    IDC_TRIGGER_BOOT_UPDATE, IDC_LOAD_BSP_SHA,      IDC_UPDATE_LOOP,
    IDC_CLEAR_WINDOW,    IDC_ERASE_USER_SETTINGS_CHECK, IDC_DORNELL_FW_CHECK,
};
}  // namespace

void CDfuUIWnd::SetAdvancedMode(bool advanced)
{
    RunOnWindowThread([&] {
        auto show = [this](UINT id, bool visible) {
            if (CWnd* c = GetDlgItem(static_cast<int>(id))) c->ShowWindow(visible ? SW_SHOW : SW_HIDE);
        };
        // A layout re-applied for a new device keeps the model controls the device table chose.
        for (const LayoutRow& row : kLayout) {
            // These five are skipped by the table loop, so a layout applied again for a new device
            // does not undo what the model branch below decides.
            bool modelDependent = row.id == IDC_FLASH_ERASE || row.id == IDC_ERASE_USER_SETTINGS ||
                                  row.id == IDC_ERASE_USER_SETTINGS_CHECK || row.id == IDC_DORNELL_FW_CHECK ||
                                  row.id == IDC_DOWNLOAD_APP_ONLY;
            // Every other control simply takes the table's flag for the chosen layout.
            if (!modelDependent) show(row.id, advanced ? row.advanced : row.normal);
        }
        CRect select;
        GetDlgItem(IDC_SELECT_FIRMWARE)->GetWindowRect(&select);
        ScreenToClient(&select);
        CRect model;
        // In Advanced, the erase buttons are shown only for an erase model, and the Normal-only
        // controls are hidden. The flash-chip submenu is added, and the Get Status button supplies
        // the width for the firmware button.
        if (advanced) {
            show(IDC_DOWNLOAD_APP_ONLY, false);
            if (State().m_bEraseModel) {
                show(IDC_FLASH_ERASE, true);
                show(IDC_ERASE_USER_SETTINGS, true);
            }
            show(IDC_ERASE_USER_SETTINGS_CHECK, false);
            show(IDC_DORNELL_FW_CHECK, false);
            AddFlashChipMenu();
            GetDlgItem(IDC_GET_STATUS)->GetWindowRect(&model);
        } else {
            // In Normal, a non-erase model gets the application-only download, while an erase
            // model trades the erase buttons for the two check boxes.
            if (!State().m_bEraseModel) {
                show(IDC_DOWNLOAD_APP_ONLY, true);
            } else {
                show(IDC_FLASH_ERASE, false);
                show(IDC_ERASE_USER_SETTINGS, false);
                show(IDC_ERASE_USER_SETTINGS_CHECK, true);
                show(IDC_DORNELL_FW_CHECK, true);
            }
            RemoveFlashChipMenu();
            GetDlgItem(IDC_DOWNLOAD_APP_ONLY)->GetWindowRect(&model);
        }
        // Only the width of the firmware button changes; its left, top and height stay. By the
        // template, it becomes 71 dialog units wide in Advanced (Get Status) and 110 in Normal
        // (Download Application Only).
        GetDlgItem(IDC_SELECT_FIRMWARE)->MoveWindow(select.left, select.top, model.Width(), select.Height());
        // Each layout change re-enables every command control of both layouts.
        for (UINT id : kCommandControls)
            if (CWnd* c = GetDlgItem(static_cast<int>(id))) c->EnableWindow(TRUE);
        Invalidate();
    });
}

CMenu* CDfuUIWnd::OptionsMenu()
{
    // Yields null when the window has no menu bar, since FindMenuItem returns -1 for a null menu,
    // or when no item is titled Options.
    CMenu* bar = GetMenu();
    int position = FindMenuItem(bar, kOptions);
    return position < 0 ? nullptr : bar->GetSubMenu(position);
}

// Items are found by their exact text; the first equal one counts.
int CDfuUIWnd::FindMenuItem(CMenu* menu, const char* text)
{
    if (!menu) return -1;
    char buffer[1025];
    for (UINT i = 0; i < menu->GetMenuItemCount(); ++i) {
        // Texts longer than 1024 characters are truncated and can never match.
        menu->GetMenuString(i, buffer, 1024, MF_BYPOSITION);
        if (std::strcmp(buffer, text) == 0) return static_cast<int>(i);
    }
    return -1;
}

void CDfuUIWnd::RemoveFlashChipMenu()
{
    CMenu* options = OptionsMenu();
    int position = FindMenuItem(options, kFlashChipMenu);
    // A null options menu is safe here because FindMenuItem returns -1 for it, so nothing is
    // removed.
    if (position >= 0) options->RemoveMenu(static_cast<UINT>(position), MF_BYPOSITION);
}

void CDfuUIWnd::AddFlashChipMenu()
{
    CMenu* options = OptionsMenu();
    // The guard prevents a second copy of the submenu when Advanced is applied again.
    if (!options || FindMenuItem(options, kFlashChipMenu) >= 0) return;
    CMenu popup;
    popup.CreatePopupMenu();
    popup.AppendMenu(MF_STRING, ID_FLASH_CHIP_0, "Flash Chip 0");
    popup.AppendMenu(MF_STRING, ID_FLASH_CHIP_1, "Flash Chip 1");
    options->AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(popup.m_hMenu), kFlashChipMenu);
    // The options menu now owns the popup; detaching keeps the CMenu destructor from destroying
    // it.
    popup.Detach();
}

void CDfuUIWnd::OnAdvanced()
{
    CMenu* menu = GetMenu();
    if (!menu) return;
    // An unchecked item asks for the password first; a cancelled dialog leaves both the mode and
    // the check mark unchanged.
    if (menu->GetMenuState(ID_OPTIONS_ADVANCED, MF_BYCOMMAND) != MF_CHECKED) {
        CDfuUIPasswordDlg dialog(this);
        if (dialog.DoModal() != IDOK) return;
        SetAdvancedMode(true);
        State().m_bAdvanced = 1;
    } else {
        SetAdvancedMode(false);
        State().m_bAdvanced = 0;
    }
    // The check mark is set from the stored flag, so menu and state agree after either branch.
    menu->CheckMenuItem(ID_OPTIONS_ADVANCED, MF_BYCOMMAND | (State().m_bAdvanced ? MF_CHECKED : MF_UNCHECKED));
}

void CDfuUIWnd::OnFlashChip(UINT id)
{
    CMenu* menu = GetMenu();
    if (!menu) return;
    // The two chips are mutually exclusive, but both may be off. Checking chip 0 while chip 1 is
    // on sets chip 0 to 1 and chip 1 to 0 and unchecks chip 1; unchecking chip 0 leaves both at 0.
    BYTE& mine = id == ID_FLASH_CHIP_0 ? State().m_bFlashChip0 : State().m_bFlashChip1;
    BYTE& other = id == ID_FLASH_CHIP_0 ? State().m_bFlashChip1 : State().m_bFlashChip0;
    UINT otherId = id == ID_FLASH_CHIP_0 ? ID_FLASH_CHIP_1 : ID_FLASH_CHIP_0;
    if (menu->GetMenuState(id, MF_BYCOMMAND) != MF_CHECKED) {
        mine = 1;
        if (other == 1) {
            other = 0;
            menu->CheckMenuItem(otherId, MF_BYCOMMAND | MF_UNCHECKED);
        }
    } else {
        mine = 0;
    }
    menu->CheckMenuItem(id, MF_BYCOMMAND | (mine ? MF_CHECKED : MF_UNCHECKED));
}

void CDfuUIWnd::OnAbout()
{
    CDfuUIAboutDlg about(this);
    about.DoModal();
}
