#pragma once
// The plug-in's About box (resource 10054).
#include "panel/resource.h"
#include "platform/ui/dialog.h"

class CDfuUIAboutDlg : public CDialog {
public:
    explicit CDfuUIAboutDlg(CWnd* pParent = nullptr) : CDialog(IDD_DFUUI_ABOUT, pParent) {}
};
