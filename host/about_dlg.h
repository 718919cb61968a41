#pragma once
// KESTRUN's About box (resource 100).
#include "host/resource.h"
#include "platform/ui/dialog.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
};
