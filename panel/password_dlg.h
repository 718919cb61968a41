#pragma once
// The Advanced-mode password dialog (resource 10055). It ends with OK only when a correct
// password was entered, directly or while changing it.
#include "platform/ui/dialog.h"

class CDfuUIPasswordDlg : public CDialog {
public:
    static constexpr int kMinimumLength = 6;

    explicit CDfuUIPasswordDlg(CWnd* pParent = nullptr);

    bool VerifyPassword(const CString& text) const;
    // Wrong passwords in a row count for the whole process (closing the dialog does not reset
    // them); tests start each case afresh.
    static void ForgetWrongAttempts();
    // A try is refused (its buttons greyed, on the window's clock) until the delay that the wrong
    // attempts so far earned has passed; the window thread never waits for it.
    bool IsLockedOut() const;

    CString m_strStored;
    CString m_strEntered;
    CEdit m_edPassword;
    CButton m_btnOK;
    CButton m_btnChange;
    CButton m_btnChangeOK;
    CEdit m_edNew;
    CEdit m_edRepeat;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void OnChange();
    void OnChangeOK();
    // Checks `text` and counts the outcome; on a wrong one starts the lock-out.
    bool TryPassword(const CString& text);
    void LockOut(unsigned ms);
    std::string m_defaultPassword;
};
