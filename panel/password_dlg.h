#pragma once
// The Advanced-mode password dialog (resource 10055). It ends with OK only when a correct
// password was entered, directly or while changing it.
#include "platform/ui/dialog.h"

class CDfuUIPasswordDlg : public CDialog {
public:
    static constexpr int kMinimumLength = 6;

    explicit CDfuUIPasswordDlg(CWnd* pParent = nullptr);

    bool VerifyPassword(const CString& text) const;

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

private:
    void OnChange();
    void OnChangeOK();
    std::string m_defaultPassword;
};
