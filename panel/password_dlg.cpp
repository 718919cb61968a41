/*
 * Gates Advanced mode behind a password checked against the entry stored in the application
 * profile, or against the installation's default password when none is stored. Every check goes
 * through TryPassword, which counts wrong passwords in a row in file-level state shared by all
 * showings of the dialog and sets the tick time before which the next try is refused. While that
 * time lies ahead, both OK buttons are greyed and a timer turns them back on. The change path
 * re-checks the current password through the same counter, then closes with OK only once a new
 * salted-hash entry has been written.
 */
#include "panel/password_dlg.h"

#include "panel/password_hash.h"
#include "panel/resource.h"
#include "platform/ui/app.h"
#include "platform/ui/prompter.h"
#include "platform/win/clock.h"

namespace {
constexpr const char* kSection = "Advanced";
constexpr const char* kEntry = "PasswordString";
constexpr UINT_PTR kRetryTimer = 1;

// Window-thread state: every showing of the dialog sees the same count and lock-out.
unsigned g_wrongInARow = 0;
// Tick count from GetTickCount64 before which tries are refused; 0 means no lock-out.
ULONGLONG g_retryAt = 0;
}  // namespace

// Resets both the count and the lock-out time, so the next wrong password is again treated as the
// first.
void CDfuUIPasswordDlg::ForgetWrongAttempts()
{
    g_wrongInARow = 0;
    g_retryAt = 0;
}

bool CDfuUIPasswordDlg::IsLockedOut() const { return GetTickCount64() < g_retryAt; }

bool CDfuUIPasswordDlg::TryPassword(const CString& text)
{
    if (VerifyPassword(text)) {
        g_wrongInARow = 0;
        return true;
    }
    // The pre-increment passes the count including this try: the first wrong password yields 0 ms
    // and no lock-out, the second 1000 ms.
    const unsigned delay = kestrun::WrongPasswordDelayMs(++g_wrongInARow);
    // Set even for a zero delay, so an earlier lock-out time is replaced by now and IsLockedOut
    // turns false.
    g_retryAt = GetTickCount64() + delay;
    if (delay > 0) LockOut(delay);
    return false;
}

void CDfuUIPasswordDlg::LockOut(unsigned ms)
{
    m_btnOK.EnableWindow(FALSE);
    m_btnChangeOK.EnableWindow(FALSE);
    // A single timer id serves the dialog; setting it again while it runs replaces its period.
    SetTimer(kRetryTimer, ms);
}

void CDfuUIPasswordDlg::OnTimer(UINT_PTR id)
{
    if (id != kRetryTimer) return CDialog::OnTimer(id);
    if (IsLockedOut()) return;  // a later wrong try moved the time on
    KillTimer(kRetryTimer);
    m_btnOK.EnableWindow(TRUE);
    m_btnChangeOK.EnableWindow(TRUE);
}

CDfuUIPasswordDlg::CDfuUIPasswordDlg(CWnd* pParent)
    : CDialog(IDD_DFUUI_PASSWORD, pParent), m_defaultPassword(kestrun::DefaultPasswordSetting())
{
    // With no application object or no stored entry the text stays empty, which makes
    // VerifyPasswordEntry fall back to the default password.
    if (CWinApp* app = AfxGetApp()) m_strStored = app->GetProfileString(kSection, kEntry, "");
}

BOOL CDfuUIPasswordDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_edPassword.SubclassDlgItem(IDC_PASSWORD, this);
    m_btnOK.SubclassDlgItem(IDOK, this);
    m_btnChange.SubclassDlgItem(IDC_CHANGE, this);
    m_btnChangeOK.SubclassDlgItem(IDC_CHANGE_OK, this);
    m_edNew.SubclassDlgItem(IDC_NEW_PASSWORD, this);
    m_edRepeat.SubclassDlgItem(IDC_REPEAT_PASSWORD, this);
    m_edPassword.SetFocus();
    // A lock-out earned in an earlier showing still holds here: a retry time of 9000 with the
    // clock at 6500 greys the buttons for 2500 ms.
    if (IsLockedOut()) LockOut(static_cast<unsigned>(g_retryAt - GetTickCount64()));
    // FALSE because focus was already put on the password box.
    return FALSE;
}

bool CDfuUIPasswordDlg::VerifyPassword(const CString& text) const
{
    return kestrun::VerifyPasswordEntry(m_strStored.str(), text.str(), m_defaultPassword);
}

void CDfuUIPasswordDlg::OnOK()
{
    if (IsLockedOut()) return;  // Return pressed while the button is greyed
    m_edPassword.GetWindowText(m_strEntered);
    if (!TryPassword(m_strEntered)) {
        MessageBox("The password you entered is incorrect.", "Wrong Password!", MB_OK | MB_ICONSTOP);
        return;
    }
    EndDialog(IDOK);
}

BOOL CDfuUIPasswordDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD_OF(wParam)) {
    case IDC_CHANGE:
        OnChange();
        return TRUE;
    case IDC_CHANGE_OK:
        OnChangeOK();
        return TRUE;
    default:
        return CDialog::OnCommand(wParam, lParam);
    }
}

void CDfuUIPasswordDlg::OnChange()
{
    m_btnOK.ShowWindow(SW_HIDE);
    m_btnChange.ShowWindow(SW_HIDE);
    m_btnChangeOK.ShowWindow(SW_SHOW);
    m_edNew.ShowWindow(SW_SHOW);
    m_edRepeat.ShowWindow(SW_SHOW);
    SetDlgItemText(IDC_PASSWORD_LABEL, "Current Password");
    GetDlgItem(IDC_NEW_PASSWORD_LABEL)->ShowWindow(SW_SHOW);
    GetDlgItem(IDC_REPEAT_LABEL)->ShowWindow(SW_SHOW);
}

void CDfuUIPasswordDlg::OnChangeOK()
{
    if (IsLockedOut()) return;
    m_edPassword.GetWindowText(m_strEntered);
    CString newPassword = m_edNew.GetWindowText();
    CString repeated = m_edRepeat.GetWindowText();
    // The current password is checked, and counted, before the new ones are compared, so a wrong
    // one counts even when the new ones differ.
    if (!TryPassword(m_strEntered)) {
        MessageBox("The current password you entered is incorrect.", "Wrong Password!", MB_OK | MB_ICONSTOP);
        return;
    }
    if (!(newPassword == repeated)) {
        MessageBox("Please type the same password twice.", "Error!", MB_OK | MB_ICONSTOP);
        return;
    }
    if (newPassword.GetLength() < kMinimumLength) {
        CString text;
        text.Format("The new password must be at least %d characters long.", kMinimumLength);
        MessageBox(text, "Error!", MB_OK | MB_ICONSTOP);
        return;
    }
    // Only the salted hash is stored. If it cannot be made or written, the old password stays
    // and the user is told so instead of being let in on a change that did not happen.
    std::string entry = kestrun::MakePasswordEntry(newPassword.str());
    CWinApp* app = AfxGetApp();
    if (entry.empty() || !app || !app->WriteProfileString(kSection, kEntry, entry.c_str())) {
        MessageBox("The new password could not be stored.", "Error!", MB_OK | MB_ICONSTOP);
        return;
    }
    // Keeps later checks on this object in step with the entry just written.
    m_strStored = entry.c_str();
    EndDialog(IDOK);
}
