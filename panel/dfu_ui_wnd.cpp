/*
 * Implements the downloader panel, a modeless dialog that wires the panel's controls, trace view
 * and busy lamp to the engines in m_Engines and the run record in m_Runs. The engines reach back
 * into the panel through the interfaces this class implements. Calls that may come from worker
 * threads (progress, fields, lamp, enabling) are carried to the window thread with
 * RunOnWindowThread. Button clicks pass through RouteRunButton, which tells m_Runs about each
 * download or workflow button around the handler, and then through RouteButton to the engine that
 * does the work. Startup order matters: controls are subclassed and the list's columns exist
 * before device monitoring fills the table.
 */
#include "panel/dfu_ui_wnd.h"

#include "panel/resource.h"
#include "panel/upload_dlg.h"
#include "platform/ui/automation.h"
#include "platform/ui/prompter.h"
#include "platform/win/thread.h"

// The panel is handed to the engine bundle four times, once for each role it plays, and the upload
// button's dialog is reached through RunUploadDialog.
CDfuUIWnd::CDfuUIWnd(CWnd* pParent)
    : CDialog(IDD_DFUUI_PANEL, pParent),
      m_pbrWhite(new CBrush(0xFFFFFF)),
      m_Trace(m_TraceView),
      m_Engines(*this, *this, *this, *this, m_DeviceList, m_DeviceListing,
                [this](CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> dev) { RunUploadDialog(ctx, std::move(dev)); })
{
    // Each device's download outcome goes to the run record as it ends, not only when the whole
    // download finishes.
    m_Engines.Download().onDeviceEnd = [this](DownloadOutcome& outcome) { m_Runs.DownloadEnded(outcome); };
    // Run announcements go straight to the trace view rather than through AddTraceLine, which
    // would feed them back into m_Runs.TraceLine as if a run had written them.
    m_Runs.announce = [this](const std::string& line) { m_Trace.AddLine(CString(line)); };
}

CDfuUIWnd::~CDfuUIWnd()
{
    // Engine threads are stopped first, so none of them can call back into a panel that is being
    // torn down.
    m_Engines.Stop();
    if (m_hWnd) {
        // Both hooks capture this, so they are cleared here and cannot outlive the object.
        platform::ui::SetTraceWriter(nullptr);
        platform::ui::SetBusyLampReader(nullptr);
    }
    KillTimer(TIMER_BUSY_LAMP);
    delete m_pbrWhite;
}

void CDfuUIWnd::OnDestroy()
{
    // The window goes with the host's frame, while the drivers and devices the threads use are
    // still there; this object itself lives on until the plug-in is unloaded. Runs still going
    // are recorded as cancelled, with the printers as they are before the table empties.
    if (m_Runs.Active()) m_Runs.Close(ShownPrinters(m_Engines));
    // Threads stop while the dialog's controls, which they update, still exist.
    m_Engines.Stop();
    CDialog::OnDestroy();
}

BOOL CDfuUIWnd::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_Trace.SetWindow(m_hWnd);
    // The member controls take over the dialog's items before anything below fills or reads them.
    m_DeviceListing.SubclassDlgItem(IDC_DEVICE_COMBO, this);
    m_DeviceList.SubclassDlgItem(IDC_DEVICE_LIST, this);
    m_stFirmware.SubclassDlgItem(IDC_FIRMWARE_NAME, this);
    m_chkEraseUserSettings.SubclassDlgItem(IDC_ERASE_USER_SETTINGS_CHECK, this);
    m_chkDornellFw.SubclassDlgItem(IDC_DORNELL_FW_CHECK, this);

    // The trace view must exist before the trace writer is installed, because script notes are
    // written into it.
    CreateTraceView();
    // Automation can mark places in the trace (script "note" steps).
    // The script's own lines are not the words of a run it records.
    platform::ui::SetTraceWriter([this](const std::string& text) { m_Trace.AddLine(CString(text)); });
    // Any color other than the off color counts as busy, so both blinking greens read as lit.
    platform::ui::SetBusyLampReader([this] { return m_crLamp != 0x404040; });  // script "expect-lamp"

    // The detach timeout field starts at 65535, the text that DetachTimeoutText later hands to the
    // engines.
    CString timeout;
    timeout.Format("%d", 65535);
    SetDlgItemText(IDC_DETACH_TIMEOUT, timeout);
    GetDlgItem(IDC_DETACH_TIMEOUT)->EnableWindow(TRUE);

    // The six columns must exist before monitoring starts inserting rows. Column 5 is the cell
    // that each row's progress bar covers.
    CListCtrl* list = &m_DeviceList;
    list->InsertColumn(0, "Name", LVCFMT_CENTER, 300);
    list->InsertColumn(1, "Mode", LVCFMT_CENTER, 60);
    list->InsertColumn(2, "VID", LVCFMT_CENTER, 60);
    list->InsertColumn(3, "PID", LVCFMT_CENTER, 60);
    list->InsertColumn(4, "BCD(ID)", LVCFMT_CENTER, 80);
    list->InsertColumn(5, "Progress", LVCFMT_CENTER, 200);

    StartDeviceMonitoring();

    State().m_bFlashChip0 = 0;
    State().m_bFlashChip1 = 0;
    State().m_bAdvanced = 0;
    State().m_bShaBlock = 0;

    // As an auto checkbox, the update-loop button keeps a checked state, which Options reports as
    // updateLoopPushed.
    static_cast<CButton*>(GetDlgItem(IDC_UPDATE_LOOP))->SetButtonStyle(BS_AUTOCHECKBOX, TRUE);
    RemoveFlashChipMenu();
    m_chkEraseUserSettings.SetCheck(BST_CHECKED);

    // The lamp starts in the off color that SetBusyLamp(false) sets and that the busy-lamp reader
    // treats as idle.
    m_crLamp = 0x404040;
    DrawLamp();
    return TRUE;
}

void CDfuUIWnd::CreateTraceView()
{
    CRect button;
    GetDlgItem(IDC_CLEAR_WINDOW)->GetWindowRect(&button);
    ScreenToClient(&button);
    CRect outer;
    GetWindowRect(&outer);
    ScreenToClient(&outer);
    // The trace view fills the dialog below the Clear button, with a 4-unit margin at the sides, 8
    // below the button and 8 at the bottom.
    CRect rect(4, button.bottom + 8, outer.right - 4, outer.bottom - 8);
    m_TraceView.Create(WS_VISIBLE | WS_CHILD | WS_BORDER | WS_VSCROLL | ES_MULTILINE, rect, this, IDC_TRACE_VIEW);
    m_TraceView.SetReadOnly(TRUE);
    CHARFORMAT2 format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_FACE | CFM_SIZE | CFM_WEIGHT | CFM_CHARSET | CFM_COLOR;
    format.dwEffects = CFE_AUTOCOLOR | CFE_AUTOBACKCOLOR;
    // yHeight is in twips, so 140 / 20 gives a 7-point font.
    format.yHeight = 140;
    format.wWeight = 400;
    format.bCharSet = DEFAULT_CHARSET;
    std::snprintf(format.szFaceName, sizeof format.szFaceName, "%s", "Courier");
    m_TraceView.SetDefaultCharFormat(format);
    m_TraceView.SetSelectionCharFormat(format);
    // ECO_SAVESEL keeps the selection when the view loses focus.
    m_TraceView.SetOptions(ECOOP_OR, ECO_SAVESEL);
    m_TraceView.HideCaret();
}

// The device-change broadcasts and the SPC threads start with the window.
int CDfuUIWnd::StartDeviceMonitoring() { return m_Engines.Start(m_hWnd); }

BOOL CDfuUIWnd::OnDeviceChange(UINT event, DWORD_PTR data)
{
    const BOOL handled = m_Engines.Table().OnDeviceChange(event, data);
    // A removal is in the table now; an arrival's row follows once the device answered
    // (InvalidatePanel).
    m_Engines.Waits().NotifyChange();
    return handled;
}

void CDfuUIWnd::InvalidatePanel()
{
    // An arrival's row appears here, so script waits are woken to look at the table again.
    Invalidate();
    m_Engines.Waits().NotifyChange();
}

void CDfuUIWnd::CancelDeviceOperation(DEVICEINFO* device)
{
    if (device) m_Engines.Engine().CancelDeviceOperation(*device);
}

LRESULT CDfuUIWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Flushes trace lines that CTraceLog queued for the window thread.
    if (message == CTraceLog::WM_TRACE_FLUSH) {
        m_Trace.Flush();
        return 0;
    }
    // Returns 1 when m_Runs accepted the result file's path, 0 otherwise.
    if (message == WM_RESULT_FILE) return m_Runs.SetFile(reinterpret_cast<const char*>(lParam)) ? 1 : 0;
    if (message == WM_SELECT_DEVICES) {
        // The request is filled in place, so its sender gets the error string back once this
        // returns; the return value is always 0.
        auto* request = reinterpret_cast<DeviceSelectRequest*>(lParam);
        request->error = m_Engines.View().SelectRows(request->what);
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CDfuUIWnd::AddTraceLine(const char* text) { AddTraceLine(CString(text)); }
void CDfuUIWnd::AddTraceLine(const CString& text)
{
    // The run record sees the line before it is shown.
    m_Runs.TraceLine(text.str());
    m_Trace.AddLine(text);
}
void CDfuUIWnd::ClearTrace() { m_Trace.Clear(); }

BOOL CDfuUIWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    UINT id = LOWORD_OF(wParam);
    UINT code = HIWORD_OF(wParam);
    // Menu commands and the device combo are handled first. The combo returns TRUE for every
    // notification, but only a selection change reaches the table.
    switch (id) {
    case ID_HELP_ABOUT_PLUGIN:
        OnAbout();
        return TRUE;
    case ID_FLASH_CHIP_0:
    case ID_FLASH_CHIP_1:
        OnFlashChip(id);
        return TRUE;
    case ID_OPTIONS_ADVANCED:
        OnAdvanced();
        return TRUE;
    case IDC_DEVICE_COMBO:
        if (code == CBN_SELCHANGE) m_Engines.Table().OnDeviceSelChange();
        return TRUE;
    default:
        break;
    }
    // A nonzero lParam means the command came from a control's click rather than from a menu.
    if (code == BN_CLICKED && lParam != 0) {
        RouteRunButton(id);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// The buttons that start a download or a workflow are runs of the result record: it sees the
// printers before, whether the handler handed the work to a worker, and the printers after.
void CDfuUIWnd::RouteRunButton(UINT id)
{
    // Named as scripts press them; takesFirmware: the run's file is the selected firmware unless
    // a file dialog of the run chooses another.
    struct RunButton {
        UINT id;
        const char* name;
        bool takesFirmware;
    };
    static constexpr RunButton kRuns[] = {
        {IDC_DOWNLOAD, "download", true},
        {IDC_DOWNLOAD_BOOT, "download-boot", true},
        {IDC_DOWNLOAD_BSP, "download-bsp", true},
        {IDC_DOWNLOAD_APP, "download-app", true},
        {IDC_LOAD_BSP_SHA, "load-bsp-sha", false},
        {IDC_FLUSH_APPLICATION, "flush-application", false},
        {IDC_FLUSH_BSP, "flush-bsp", false},
        {IDC_TRIGGER_BOOT_UPDATE, "trigger-boot-update", false},
        {IDC_FLASH_ERASE, "flash-erase", false},
        {IDC_ERASE_USER_SETTINGS, "erase-user-settings", false},
        {IDC_UPDATE_LOOP, "update-loop", true},
        {IDC_FULL_UPGRADE, "full-upgrade", true},
        {IDC_DOWNLOAD_APP_ONLY, "download-app-only", true},
    };
    // A linear scan: ids not in the table leave run null.
    const RunButton* run = nullptr;
    for (const RunButton& r : kRuns)
        if (r.id == id) run = &r;
    // With no run being recorded, or a button that is not a run, the click goes straight to its
    // handler.
    if (!run || !m_Runs.Active()) {
        RouteButton(id);
        return;
    }
    const int number = m_Runs.BeginRun(run->name, RunPrinters(m_Engines, id == IDC_DOWNLOAD),
                                       run->takesFirmware ? State().m_strFilePath.str() : std::string(),
                                       id == IDC_UPDATE_LOOP);
    // The count of threads this thread has started, taken before and after the handler, tells
    // m_Runs whether the work moved to a worker.
    const std::size_t started = platform::ThreadsStartedByThisThread();
    RouteButton(id);
    m_Runs.HandlerReturned(number, platform::ThreadsStartedByThisThread() != started, ShownPrinters(m_Engines));
}

void CDfuUIWnd::RouteButton(UINT id)
{
    switch (id) {
    case IDC_CLEAR_WINDOW:
        ClearTrace();
        break;
    case IDC_SELECT_FIRMWARE: m_Engines.Selection().OnSelectFirmware(); break;
    case IDC_DETACH: m_Engines.Manual().OnDetach(); break;
    case IDC_DOWNLOAD: m_Engines.Plain().OnDownload(); break;
    case IDC_UPLOAD: m_Engines.Upload().StartDfuUpload(); break;
    case IDC_GET_STATE: m_Engines.Manual().OnGetState(); break;
    case IDC_GET_STATUS: m_Engines.Manual().OnGetStatus(); break;
    case IDC_CLEAR_STATUS: m_Engines.Manual().OnClearStatus(); break;
    case IDC_ABORT: m_Engines.Manual().OnAbort(); break;
    case IDC_DRIVER_VERSION: m_Engines.Manual().OnDriverVersion(); break;
    case IDC_DEVICE_DESCRIPTOR: m_Engines.Manual().OnDeviceDescriptor(); break;
    case IDC_DFU_DESCRIPTOR: m_Engines.Manual().OnDfuDescriptor(); break;
    case IDC_INTERFACE_DESCRIPTOR: m_Engines.Manual().OnInterfaceDescriptor(); break;
    case IDC_CONFIG_DESCRIPTOR: m_Engines.Manual().OnConfigDescriptor(); break;
    case IDC_STRING_DESCRIPTOR: m_Engines.Manual().OnStringDescriptor(); break;
    case IDC_USB_RESET_PORT: m_Engines.Manual().OnResetPort(); break;
    case IDC_USB_CYCLE_PORT: m_Engines.Manual().OnCyclePort(); break;
    case IDC_SPC_DESCRIPTOR: m_Engines.Spc().DumpDescriptors(); break;
    case IDC_DOWNLOAD_BOOT: m_Engines.Advanced().OnDownloadBoot(); break;
    case IDC_DOWNLOAD_BSP: m_Engines.Advanced().OnDownloadBsp(); break;
    case IDC_DOWNLOAD_APP: m_Engines.Advanced().OnDownloadApp(); break;
    case IDC_LOAD_BSP_SHA: m_Engines.Advanced().OnLoadBspSha(); break;
    case IDC_FLUSH_APPLICATION: m_Engines.Advanced().OnFlushApplication(); break;
    case IDC_FLUSH_BSP: m_Engines.Advanced().OnFlushBsp(); break;
    case IDC_TRIGGER_BOOT_UPDATE: m_Engines.Advanced().OnTriggerBootUpdate(); break;
    case IDC_FLASH_ERASE: m_Engines.Erase().OnFlashErase(); break;
    case IDC_ERASE_USER_SETTINGS: m_Engines.Erase().OnEraseUserSettings(); break;
    case IDC_UPDATE_LOOP: m_Engines.Loop().OnUpdateLoop(); break;
    case IDC_FULL_UPGRADE: m_Engines.Upgrade().OnFullUpgrade(); break;
    case IDC_DOWNLOAD_APP_ONLY: m_Engines.Upgrade().OnDownloadApplicationOnly(); break;
    default:
        break;
    }
}

void CDfuUIWnd::OnTimer(UINT_PTR id)
{
    switch (id) {
    case TIMER_BUSY_LAMP:
        // Keeps only the green byte and flips its top bit. From 0x00FF00: 0xFF ^ 0x80 = 0x7F,
        // giving 0x007F00; the next tick gives 0x00FF00 again.
        m_crLamp = static_cast<COLORREF>((GetGValue(m_crLamp) ^ 0x80) << 8);
        DrawLamp();
        break;
    // This timer returns before reaching the SPC engine or the base class.
    case TIMER_IGNORED:
        return;
    default:
        break;
    }
    // Every timer except TIMER_IGNORED, the lamp's included, also reaches the SPC engine.
    m_Engines.Spc().OnTimer(static_cast<UINT>(id));
    CDialog::OnTimer(id);
}

void CDfuUIWnd::OnShowWindow(BOOL show, UINT status)
{
    CDialog::OnShowWindow(show, status);
    // Shown or hidden, the table is rebuilt from the devices present now.
    m_Engines.Table().RefreshDeviceList();
}

void CDfuUIWnd::OnMoving(UINT, LPRECT rect)
{
    // The panel stays where it is.
    CRect current;
    // Replacing the proposed rectangle with the current one cancels each drag step.
    GetWindowRect(&current);
    *rect = current;
}

bool CDfuUIWnd::GetSelectedDevices(std::vector<DEVICEINFO*>& list) { return m_Engines.Table().GetSelectedDevices(list); }

DEVICEINFO* CDfuUIWnd::GetComboDevice() { return m_Engines.Table().GetComboDevice(); }

void CDfuUIWnd::ShowModelControl(ModelControl control, bool show)
{
    // An enumerator not listed leaves id at 0.
    UINT id = 0;
    switch (control) {
    case ModelControl::DownloadAppOnly: id = IDC_DOWNLOAD_APP_ONLY; break;
    case ModelControl::FlashErase: id = IDC_FLASH_ERASE; break;
    case ModelControl::EraseUserSettingsCheck: id = IDC_ERASE_USER_SETTINGS_CHECK; break;
    case ModelControl::EraseUserSettings: id = IDC_ERASE_USER_SETTINGS; break;
    case ModelControl::DornellFirmwareCheck: id = IDC_DORNELL_FW_CHECK; break;
    }
    // Showing or hiding runs on the window thread, because engines call this from workers.
    RunOnWindowThread([&] {
        if (CWnd* c = GetDlgItem(static_cast<int>(id))) c->ShowWindow(show ? SW_SHOW : SW_HIDE);
    });
}

void CDfuUIWnd::EnableControl(UINT id)
{
    if (CWnd* c = GetDlgItem(static_cast<int>(id))) c->EnableWindow(TRUE);
}

void CDfuUIWnd::EnableDfuButtons()
{
    // The panel never disables these; this only makes sure.
    static constexpr UINT kDfuButtons[] = {
        IDC_DETACH,       IDC_DOWNLOAD,          IDC_UPLOAD,          IDC_GET_STATE,         IDC_GET_STATUS,
        IDC_CLEAR_STATUS, IDC_ABORT,             IDC_DRIVER_VERSION,  IDC_DEVICE_DESCRIPTOR, IDC_DFU_DESCRIPTOR,
        IDC_INTERFACE_DESCRIPTOR, IDC_CONFIG_DESCRIPTOR, IDC_USB_RESET_PORT, IDC_STRING_DESCRIPTOR,
        IDC_USB_CYCLE_PORT, IDC_SELECT_FIRMWARE,
    };
    RunOnWindowThread([&] {
        for (UINT id : kDfuButtons) EnableControl(id);
        Invalidate();
    });
}

void CDfuUIWnd::EnableDownloadButtons(DownloadButtons which)
{
    RunOnWindowThread([&] {
        // BspAndApp leaves out the boot button and BootAndBsp leaves out the app button; the BSP
        // button is always enabled, and any other value enables all three.
        if (which != DownloadButtons::BspAndApp) EnableControl(IDC_DOWNLOAD_BOOT);
        EnableControl(IDC_DOWNLOAD_BSP);
        if (which != DownloadButtons::BootAndBsp) EnableControl(IDC_DOWNLOAD_APP);
        Invalidate();
    });
}

void CDfuUIWnd::SetBusyLamp(bool on)
{
    // Taken here, because inside the lambda the current thread would be the window thread, not the
    // worker.
    const DWORD worker = GetCurrentThreadId();
    if (on) m_Runs.LampOn(worker);
    RunOnWindowThread([&] {
        // Only lamp-off, and only while a run is active, records the printers shown at that
        // moment.
        if (!on && m_Runs.Active()) m_Runs.LampOff(worker, ShownPrinters(m_Engines));
        if (on) {
            SetTimer(TIMER_BUSY_LAMP, 250);
            m_crLamp = 0x00FF00;
        } else {
            KillTimer(TIMER_BUSY_LAMP);
            m_crLamp = 0x404040;
        }
        DrawLamp();
    });
}

int CDfuUIWnd::Prompt(const char* text, const char* caption, UINT type)
{
    // Recorded before MessageBox, which stays modal until the box is answered.
    m_Runs.Box(caption ? caption : "", text ? text : "", type);
    return MessageBox(text, caption, type);
}

bool CDfuUIWnd::ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path, const char* caption)
{
    CFileDialog dialog(open ? TRUE : FALSE, defaultExt, nullptr, OFN_HIDEREADONLY, filter, this);
    dialog.SetTitle(caption);
    if (dialog.DoModal() != IDOK) {
        // A cancelled dialog is recorded as well, so the run record knows the run's file was not
        // replaced.
        m_Runs.FileDialogCancelled();
        return false;
    }
    path = dialog.GetPathName();
    m_Runs.FileChosen(path.str());
    return true;
}

// Filled fields are enabled as they are filled: a field a layout left disabled shows its news.
void CDfuUIWnd::FillField(UINT id, const CString& text)
{
    RunOnWindowThread([&] {
        SetDlgItemText(static_cast<int>(id), text);
        EnableControl(id);
    });
}

void CDfuUIWnd::ShowField(PanelField field, const CString& text)
{
    switch (field) {
    // Firmware name, detach timeout and loop counters are set directly; the other fields go
    // through FillField, which also enables them.
    case PanelField::FirmwareName: SetDlgItemText(IDC_FIRMWARE_NAME, text); break;
    case PanelField::DfuState: FillField(IDC_STATE_TEXT, text); break;
    case PanelField::DfuStatus: FillField(IDC_STATUS_TEXT, text); break;
    case PanelField::DetachTimeout: SetDlgItemText(IDC_DETACH_TIMEOUT, text); break;
    case PanelField::BootVersion: FillField(IDC_VERSION_1, text); break;
    case PanelField::BspVersion: FillField(IDC_VERSION_2, text); break;
    case PanelField::LoopCounters: SetDlgItemText(IDC_LOOP_COUNTERS, text); break;
    }
}

CString CDfuUIWnd::DetachTimeoutText()
{
    CString text;
    RunOnWindowThread([&] {
        GetDlgItemText(IDC_DETACH_TIMEOUT, text);
        EnableControl(IDC_DETACH_TIMEOUT);
    });
    return text;
}

bool CDfuUIWnd::IsChecked(UINT id)
{
    // A missing control counts as unchecked.
    auto* button = static_cast<CButton*>(GetDlgItem(static_cast<int>(id)));
    return button && button->GetCheck() == BST_CHECKED;
}

PanelOptions CDfuUIWnd::Options()
{
    PanelOptions options;
    options.eraseUserSettings = IsChecked(IDC_ERASE_USER_SETTINGS_CHECK);
    options.dornellFirmware = IsChecked(IDC_DORNELL_FW_CHECK);
    options.updateLoopPushed = IsChecked(IDC_UPDATE_LOOP);
    return options;
}

CString CDfuUIWnd::UpdateLoopCaption()
{
    CString caption;
    // The caption is read on the window thread and handed back to the caller.
    RunOnWindowThread([&] { GetDlgItemText(IDC_UPDATE_LOOP, caption); });
    return caption;
}

void CDfuUIWnd::ShowUpdateLoopButton(const CString& caption, bool pushed)
{
    RunOnWindowThread([&] {
        // If the button is missing, nothing changes.
        auto* button = static_cast<CButton*>(GetDlgItem(IDC_UPDATE_LOOP));
        if (!button) return;
        button->SetWindowText(caption);
        button->SetCheck(pushed ? BST_CHECKED : BST_UNCHECKED);
        button->Invalidate();
    });
}

void CDfuUIWnd::RunUploadDialog(CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> device)
{
    // DoModal blocks the calling thread until the dialog closes, and the dialog holds a share of
    // the device for that time.
    CDfuUIUploadDlg dialog(ctx, std::move(device), this);
    dialog.DoModal();
}
