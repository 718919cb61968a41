#pragma once
// Dialogs made from a registered dialog template: modeless (Create) or modal (DoModal).
#include "platform/ui/controls.h"

using INT_PTR = std::intptr_t;

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
    ~CDialog() override;

    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    BOOL Build(bool modal, CWnd* parent);
};

// The dialogs now running modally, innermost last (automation looks there first).
namespace platform::ui {
CDialog* ActiveModalDialog();
}
