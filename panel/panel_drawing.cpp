// The panel's look: background gradient, control colours, owner-drawn buttons and the lamp.
#include "panel/dfu_ui_wnd.h"
#include "panel/resource.h"

// Paints the whole client area as one vertical gradient, from a mid grey at the top edge to white
// at the bottom edge; TRIVERTEX channels are 16-bit, so 0x7000 is a little under half intensity.
// Returning TRUE reports the background as erased, so the default erase does not paint over the
// gradient.
BOOL CDfuUIWnd::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    TRIVERTEX vertices[2] = {{client.left, client.top, 0x7000, 0x7000, 0x7000, 0x7000},
                             {client.right, client.bottom, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
    GRADIENT_RECT rect{0, 1};
    GradientFill(dc->GetSafeHdc(), vertices, 2, &rect, 1, GRADIENT_FILL_RECT_V);
    return TRUE;
}

// Every kind gets near-black or grey text on a transparent background. Edits and list boxes are
// filled with the white brush, while statics and all other kinds get the hollow stock brush so the
// gradient shows through behind them.
HBRUSH CDfuUIWnd::OnCtlColor(CDC* dc, CWnd*, UINT kind)
{
    switch (kind) {
    case CTLCOLOR_EDIT:
    case CTLCOLOR_LISTBOX:
        dc->SetTextColor(0x141414);
        dc->SetBkMode(TRANSPARENT);
        return m_pbrWhite->GetSafeHandle();
    case CTLCOLOR_STATIC:
        dc->SetTextColor(0x141414);
        dc->SetBkMode(TRANSPARENT);
        return GetStockObject(HOLLOW_BRUSH);
    default:
        dc->SetTextColor(0xA0A0A0);
        dc->SetBkMode(TRANSPARENT);
        return GetStockObject(HOLLOW_BRUSH);
    }
}

void CDfuUIWnd::OnDrawItem(int id, LPDRAWITEMSTRUCT item)
{
    // Owner-drawn buttons other than the update-loop button are painted here; the base handler
    // still runs afterwards for every item.
    if (item && item->CtlType == ODT_BUTTON && static_cast<UINT>(id) != IDC_UPDATE_LOOP) DrawOwnerButton(item);
    CDialog::OnDrawItem(id, item);
}

void CDfuUIWnd::DrawOwnerButton(LPDRAWITEMSTRUCT item)
{
    CDC* dc = CDC::FromHandle(item->hDC);
    CRect rect(item->rcItem);
    // B is named as the upper-left vertex and A as the lower-right one.
    TRIVERTEX vertices[2] = {{rect.left, rect.top, 0xA000, 0xA000, 0xA000, 0xA000},
                             {rect.right, rect.bottom, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0}};
    GRADIENT_RECT gradient{1, 0};
    dc->GradientFill(vertices, 2, &gradient, 1, GRADIENT_FILL_RECT_V);
    // The edge is sunken while the button is pressed and raised otherwise.
    dc->DrawEdge(&rect, (item->itemState & ODS_SELECTED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    dc->SetBkColor(0xFF6464);
    dc->SetTextColor(0x141414);
    CWnd* button = CWnd::FromHandle(item->hwndItem);
    // The zeroed buffer has one spare byte beyond the 260 characters read, so the caption stays
    // terminated even when no button window is found.
    char caption[261] = {};
    if (button) button->GetWindowText(caption, 260);
    dc->DrawText(CString(caption), &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CDfuUIWnd::DrawLamp()
{
    CWnd* list = GetDlgItem(IDC_DEVICE_LIST);
    if (!list) return;
    CRect r;
    list->GetWindowRect(&r);
    ScreenToClient(&r);
    // A 25-unit square whose right edge is level with the list's right edge and whose bottom is 5
    // pixels above the list. For example, a list at top 40 and right 500 gives a lamp from
    // (475,10) to (500,35).
    CRect lamp(r.right - 25, r.top - 30, r.right, r.top - 5);
    CDC* dc = GetDC();
    if (!dc) return;
    // Dark top-left and light bottom-right edges give a sunken frame; deflating by one pixel keeps
    // that frame when the colour is filled in.
    dc->Draw3dRect(&lamp, 0x282828, 0xC8C8C8);
    lamp.DeflateRect(1, 1);
    dc->FillSolidRect(&lamp, m_crLamp);
    ReleaseDC(dc);
}
