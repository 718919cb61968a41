#include "panel/upload_dlg.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "panel/resource.h"

namespace {
// A page of a view and the empty line its last line end opens: all of it shows, so the view
// never needs a scroll bar of its own, which would take width from the bytes.
constexpr int kViewLines = kViewPageLines + 1;
constexpr int kViewLineBytes = static_cast<int>(kViewPageBytes) / kViewPageLines;

// The widest line a view shows: a full line of bytes in the font's widest hexadecimal digit.
CString WidestViewLine(const CWnd& view)
{
    char widest = '0';
    LONG widestWidth = -1;
    for (const char digit : std::string_view("0123456789ABCDEF")) {
        const char pair[] = {digit, digit, '\0'};
        const LONG width = view.GetTextExtent(pair).cx;
        if (width > widestWidth) {
            widest = digit;
            widestWidth = width;
        }
    }
    CString line;
    for (int i = 0; i < kViewLineBytes; ++i) {
        const char byte[] = {' ', widest, widest, '\0'};
        line += byte;
    }
    return line;
}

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
    FitToFonts();
    m_session.OnInitDialog();
    return TRUE;
}

CRect CDfuUIUploadDlg::ControlRect(UINT id) const
{
    CRect rect;
    GetDlgItem(static_cast<int>(id))->GetWindowRect(rect);
    ScreenToClient(rect);
    return rect;
}

void CDfuUIUploadDlg::MoveControl(UINT id, int dx, int dy, int growX, int growY)
{
    CRect rect = ControlRect(id);
    rect.OffsetRect(dx, dy);
    rect.right += growX;
    rect.bottom += growY;
    GetDlgItem(static_cast<int>(id))->MoveWindow(rect);
}

void CDfuUIUploadDlg::GrowDialog(int growX, int growY)
{
    CRect rect;
    GetWindowRect(rect);
    MoveWindow(rect.left, rect.top, rect.Width() + growX, rect.Height() + growY);
}

// The template is laid out for the design's fonts; the fonts the platform has are often wider.
// The views grow until a line of 16 bytes and a whole page fit in the font they actually got,
// and the reference path gets a row of its own, as wide as the dialog.
void CDfuUIUploadDlg::FitToFonts()
{
    const CRect view = ControlRect(IDC_REFERENCE_VIEW);
    CRect format;
    m_ReferenceView.GetRect(format);
    const SIZE line = m_ReferenceView.GetTextExtent(WidestViewLine(m_ReferenceView));
    // Room for the view's scroll bar too: the toolkit shows one for as long as the page has not
    // been laid out at the view's full height, and lines wrapped meanwhile would keep it there.
    // One pixel more: a line exactly as wide as the room for it may still wrap on rounding.
    const int growX = std::max(0, static_cast<int>(line.cx) + GetSystemMetrics(SM_CXVSCROLL) + 1 - static_cast<int>(format.Width()));
    const int growY = std::max(0, static_cast<int>(line.cy) * kViewLines - static_cast<int>(format.Height()));

    for (UINT id : {IDC_REFERENCE_VIEW, IDC_DEVICE_VIEW, IDC_VIEW_SCROLL}) {
        const int shift = id == IDC_REFERENCE_VIEW ? 0 : id == IDC_DEVICE_VIEW ? growX : 2 * growX;
        MoveControl(id, shift, 0, id == IDC_VIEW_SCROLL ? 0 : growX, growY);
    }
    MoveControl(IDC_DEVICE_LABEL, growX, 0);
    MoveControl(IDC_OPEN_REFERENCE, 0, growY);
    for (UINT id : {IDC_UPLOAD_START, IDC_SAVE_AS, IDC_COMPARES_LABEL, IDC_COMPARE_RESULT}) MoveControl(id, growX, growY);

    // The path: under the buttons, from the left edge of the reference view to the right edge
    // of the scroll bar; the progress bar and the status line move down by its row.
    const CRect open = ControlRect(IDC_OPEN_REFERENCE);
    const CRect progress = ControlRect(IDC_UPLOAD_PROGRESS);
    const CRect scroll = ControlRect(IDC_VIEW_SCROLL);
    const int gap = progress.top - (open.bottom - growY);
    const CRect oldPath = ControlRect(IDC_REFERENCE_PATH);
    const int pathHeight = std::max(static_cast<int>(oldPath.Height()), static_cast<int>(GetDlgItem(IDC_REFERENCE_PATH)->GetTextExtent("Ag").cy));
    GetDlgItem(IDC_REFERENCE_PATH)->MoveWindow(view.left, open.bottom + gap, scroll.right - view.left, pathHeight);
    const int rowDown = growY + pathHeight + gap;
    for (UINT id : {IDC_UPLOAD_PROGRESS, IDC_UPLOAD_STATUS}) MoveControl(id, 0, rowDown, 2 * growX);
    GrowDialog(2 * growX, rowDown);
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

void CDfuUIUploadDlg::SetReferencePath(const CString& text)
{
    RunOnWindowThread([&] {
        SetDlgItemText(IDC_REFERENCE_PATH, text);
        // A path longer than the dialog is wide widens it: the path shows whole.
        CWnd* path = GetDlgItem(IDC_REFERENCE_PATH);
        const int grow = static_cast<int>(path->GetTextExtent(text).cx) - static_cast<int>(ControlRect(IDC_REFERENCE_PATH).Width());
        if (grow <= 0) return;
        MoveControl(IDC_REFERENCE_PATH, 0, 0, grow);
        GrowDialog(grow, 0);
    });
}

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
