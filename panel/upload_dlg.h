#pragma once
// The "Firmware Upload" dialog (resource 10057): the window around CDfuUploadSession, which holds
// the logic. The view methods are called from the upload worker too; every control call is
// carried to the window thread by the framework.
#include <memory>

#include "dfu/dfu_upload.h"
#include "platform/ui/dialog.h"

class CDfuUIUploadDlg : public CDialog, public IUploadDialogView {
public:
    CDfuUIUploadDlg(CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> device, CWnd* pParent = nullptr);

    // IUploadDialogView.
    void SetStatus(const CString& text) override;
    void EnableUpload(bool enable) override;
    void EnableSaveAs(bool enable) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgress(int position) override;
    void SetCompareText(const CString& text) override;
    void SetReferencePath(const CString& text) override;
    void SetScroll(int maximum, int position) override;
    int ScrollPos() override;
    int ScrollLimit() override;
    void ShowReference(const CString& text) override;
    void ShowDevice(const std::vector<HexRun>& runs) override;

    CDfuUploadSession& Session() { return m_session; }

    CRichEditCtrl m_ReferenceView;
    CRichEditCtrl m_DeviceView;
    CScrollBar m_Scroll;
    CProgressCtrl m_Progress;

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnVScroll(UINT code, UINT position, CWnd* scrollBar) override;
    void OnOK() override {}
    void OnCancel() override;

private:
    void ShowRuns(CRichEditCtrl& view, const std::vector<HexRun>& runs);
    void FitToFonts();
    // In the dialog's client coordinates.
    CRect ControlRect(UINT id) const;
    void MoveControl(UINT id, int dx, int dy, int growX = 0, int growY = 0);
    void GrowDialog(int growX, int growY);

    CDfuUploadSession m_session;
};
