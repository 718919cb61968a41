#include "panel/upload_dlg.h"

#include <cstdio>

#include "panel/resource.h"

namespace {
CHARFORMAT2 CourierIn(COLORREF colour)
{
    CHARFORMAT2 format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_FACE | CFM_SIZE | CFM_COLOR;
    format.yHeight = 160;
    format.crTextColor = colour;
    std::snprintf(format.szFaceName, sizeof format.szFaceName, "%s", "Courier");
    return format;
}

ScrollCode ToScrollCode(UINT code, bool& known)
{
    known = true;
    switch (code) {
    case SB_LINEUP: return ScrollCode::LineUp;
    case SB_LINEDOWN: return ScrollCode::LineDown;
    case SB_PAGEUP: return ScrollCode::PageUp;
    case SB_PAGEDOWN: return ScrollCode::PageDown;
    case SB_THUMBPOSITION: return ScrollCode::ThumbPosition;
    case SB_THUMBTRACK: return ScrollCode::ThumbTrack;
    case SB_TOP: return ScrollCode::Top;
    case SB_BOTTOM: return ScrollCode::Bottom;
    default: known = false; return ScrollCode::Top;
    }
}
}  // namespace

CDfuUIUploadDlg::CDfuUIUploadDlg(CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> device, CWnd* pParent)
    : CDialog(IDD_DFUUI_UPLOAD, pParent), m_session(ctx, std::move(device), *this)
{
}

BOOL CDfuUIUploadDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_ReferenceView.SubclassDlgItem(IDC_REFERENCE_VIEW, this);
    m_DeviceView.SubclassDlgItem(IDC_DEVICE_VIEW, this);
    m_Scroll.SubclassDlgItem(IDC_VIEW_SCROLL, this);
    m_Progress.SubclassDlgItem(IDC_UPLOAD_PROGRESS, this);
    for (CRichEditCtrl* view : {&m_ReferenceView, &m_DeviceView}) {
        view->SetReadOnly(TRUE);
        view->SetDefaultCharFormat(CourierIn(kSameByteColour));
    }
    m_session.OnInitDialog();
    return TRUE;
}

BOOL CDfuUIUploadDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD_OF(wParam) == BN_CLICKED) {
        switch (LOWORD_OF(wParam)) {
        case IDC_UPLOAD_START: m_session.OnUploadButton(); return TRUE;
        case IDC_SAVE_AS: m_session.OnSaveAsButton(); return TRUE;
        case IDC_OPEN_REFERENCE: m_session.OnOpenButton(); return TRUE;
        default: break;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CDfuUIUploadDlg::OnVScroll(UINT code, UINT position, CWnd*)
{
    bool known = false;
    const ScrollCode sc = ToScrollCode(code, known);
    if (known) m_session.OnVScroll(sc, static_cast<int>(position));
}

void CDfuUIUploadDlg::OnCancel()
{
    m_session.OnCloseDialog();
    EndDialog(IDCANCEL);
}

void CDfuUIUploadDlg::SetStatus(const CString& text) { SetDlgItemText(IDC_UPLOAD_STATUS, text); }

void CDfuUIUploadDlg::EnableUpload(bool enable) { GetDlgItem(IDC_UPLOAD_START)->EnableWindow(enable ? TRUE : FALSE); }

void CDfuUIUploadDlg::EnableSaveAs(bool enable) { GetDlgItem(IDC_SAVE_AS)->EnableWindow(enable ? TRUE : FALSE); }

void CDfuUIUploadDlg::SetProgressRange(int lower, int upper) { m_Progress.SetRange32(lower, upper); }

void CDfuUIUploadDlg::SetProgress(int position) { m_Progress.SetPos(position); }

void CDfuUIUploadDlg::SetCompareText(const CString& text) { SetDlgItemText(IDC_COMPARE_RESULT, text); }

void CDfuUIUploadDlg::SetReferencePath(const CString& text) { SetDlgItemText(IDC_REFERENCE_PATH, text); }

void CDfuUIUploadDlg::SetScroll(int maximum, int position)
{
    m_Scroll.SetScrollRange(0, maximum);
    m_Scroll.SetScrollPos(position);
}

int CDfuUIUploadDlg::ScrollPos() { return m_Scroll.GetScrollPos(); }

int CDfuUIUploadDlg::ScrollLimit() { return m_Scroll.GetScrollLimit(); }

void CDfuUIUploadDlg::ShowReference(const CString& text) { ShowRuns(m_ReferenceView, {HexRun{text, kSameByteColour}}); }

void CDfuUIUploadDlg::ShowDevice(const std::vector<HexRun>& runs) { ShowRuns(m_DeviceView, runs); }

void CDfuUIUploadDlg::ShowRuns(CRichEditCtrl& view, const std::vector<HexRun>& runs)
{
    RunOnWindowThread([&] {
        view.SetSel(0, -1);
        view.ReplaceSel("");
        for (const HexRun& run : runs) {
            view.SetSelectionCharFormat(CourierIn(run.colour));
            view.ReplaceSel(run.text);
        }
        view.SetSel(0, 0);
    });
}
