/*
 * Defines the rectangle, brush, bitmap and device-context types that product code draws with, plus
 * the flag constants those calls read. A CDC keeps text colour, background colour and background
 * mode in plain fields. Its drawing methods paint through the painter it was given and do nothing
 * when that painter is null. Brush handles point into the BrushInfo of a CBrush or a stock object,
 * so a handle is valid only while that object exists.
 */
#pragma once
// GDI vocabulary: rectangles, brushes, device contexts, gradient fills, owner-draw records.
// A CDC draws through the platform's painter; product code never sees the toolkit behind it.
#include "platform/win/cstring.h"
#include "platform/win/message.h"
#include "platform/win/types.h"

// right and bottom lie just outside the area, so width and height are plain differences.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct SIZE {
    LONG cx;
    LONG cy;
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    // Implicit, so any RECT converts to a CRect.
    CRect(const RECT& r) : RECT(r) {}
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    // True for zero or negative extent; for example, {5,5,5,10} is empty.
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    // Moves every edge inward: DeflateRect(1,1) on {0,0,10,10} gives {1,1,9,9}. Large values can
    // leave right below left.
    void DeflateRect(LONG x, LONG y)
    {
        left += x;
        top += y;
        right -= x;
        bottom -= y;
    }
    void OffsetRect(LONG x, LONG y)
    {
        left += x;
        right += x;
        top += y;
        bottom += y;
    }
    // These let a CRect be passed wherever an LPRECT or LPCRECT parameter is taken.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    friend bool operator==(const CRect& a, const CRect& b)
    {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

using COLOR16 = USHORT;
// Channels run from 0 to 0xFFFF.
struct TRIVERTEX {
    LONG x;
    LONG y;
    COLOR16 Red;
    COLOR16 Green;
    COLOR16 Blue;
    COLOR16 Alpha;
};
// Indices into the vertex array passed along with the mesh; GradientFill rejects any index at or
// beyond its vertex count.
struct GRADIENT_RECT {
    ULONG UpperLeft;
    ULONG LowerRight;
};
constexpr ULONG GRADIENT_FILL_RECT_H = 0;
constexpr ULONG GRADIENT_FILL_RECT_V = 1;

// Brushes: a solid colour or the hollow (no-fill) stock brush.
struct BrushInfo {
    // When set, fills with this brush draw nothing and color is not used.
    bool hollow;
    COLORREF color;
};
using HBRUSH = const BrushInfo*;
constexpr int WHITE_BRUSH = 0;
constexpr int HOLLOW_BRUSH = 5;
constexpr int NULL_BRUSH = HOLLOW_BRUSH;
HBRUSH GetStockObject(int which);

class CBrush {
public:
    // A default CBrush is hollow until CreateSolidBrush gives it a colour.
    CBrush() : m_info{true, 0} {}
    explicit CBrush(COLORREF color) : m_info{false, color} {}
    BOOL CreateSolidBrush(COLORREF color)
    {
        m_info = {false, color};
        return TRUE;
    }
    // The handle points into this object, so it must outlive every use of the handle.
    HBRUSH GetSafeHandle() const { return &m_info; }
    operator HBRUSH() const { return &m_info; }

private:
    BrushInfo m_info;
};

// Bitmaps are looked up by resource name; the platform carries none, so a load leaves the
// bitmap empty (which is all the design needs of them).
class CBitmap {
public:
    // Always fails and leaves the bitmap empty, whatever the name.
    BOOL LoadBitmap(LPCSTR name)
    {
        (void)name;
        m_loaded = false;
        return FALSE;
    }
    BOOL DeleteObject()
    {
        m_loaded = false;
        return TRUE;
    }
    bool IsEmpty() const { return !m_loaded; }

private:
    bool m_loaded = false;
};

// Background modes for SetBkMode; DrawText fills behind its text only in OPAQUE mode.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr UINT BDR_RAISEDOUTER = 0x1;
constexpr UINT BDR_SUNKENOUTER = 0x2;
constexpr UINT BDR_RAISEDINNER = 0x4;
constexpr UINT BDR_SUNKENINNER = 0x8;
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr UINT BF_LEFT = 0x1;
constexpr UINT BF_TOP = 0x2;
constexpr UINT BF_RIGHT = 0x4;
constexpr UINT BF_BOTTOM = 0x8;
constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;

// DT_LEFT is zero, so left alignment is what a format without DT_CENTER or DT_RIGHT gets.
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_SINGLELINE = 0x20;

constexpr UINT CTLCOLOR_MSGBOX = 0;
constexpr UINT CTLCOLOR_EDIT = 1;
constexpr UINT CTLCOLOR_LISTBOX = 2;
constexpr UINT CTLCOLOR_BTN = 3;
constexpr UINT CTLCOLOR_DLG = 4;
constexpr UINT CTLCOLOR_SCROLLBAR = 5;
constexpr UINT CTLCOLOR_STATIC = 6;

namespace platform::ui {
struct Painter;  // the toolkit painter behind a CDC
}

class CDC;
using HDC = CDC*;

// An HDC is the CDC pointer itself, so GetSafeHdc and FromHandle only convert types.
class CDC {
public:
    // painter may be null: the CDC then only records colours and modes (control-colour queries).
    explicit CDC(platform::ui::Painter* painter = nullptr) : m_painter(painter) {}
    HDC GetSafeHdc() { return this; }
    static CDC* FromHandle(HDC hdc) { return hdc; }

    // Each setter returns the previous value, so a caller can restore it afterwards.
    COLORREF SetTextColor(COLORREF c)
    {
        COLORREF old = m_text;
        m_text = c;
        return old;
    }
    COLORREF SetBkColor(COLORREF c)
    {
        COLORREF old = m_bk;
        m_bk = c;
        return old;
    }
    int SetBkMode(int mode)
    {
        int old = m_bkMode;
        m_bkMode = mode;
        return old;
    }
    COLORREF GetTextColor() const { return m_text; }
    COLORREF GetBkColor() const { return m_bk; }
    int GetBkMode() const { return m_bkMode; }

    void FillSolidRect(LPCRECT rect, COLORREF color);
    void FillRect(LPCRECT rect, const CBrush* brush);
    void Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight);
    BOOL DrawEdge(LPRECT rect, UINT edge, UINT flags);
    int DrawText(const CString& text, LPRECT rect, UINT format);
    BOOL GradientFill(const TRIVERTEX* vertices, ULONG nVertices, const void* mesh, ULONG nMesh, ULONG mode);

private:
    platform::ui::Painter* m_painter;
    COLORREF m_text = 0x000000;
    COLORREF m_bk = 0xFFFFFF;
    int m_bkMode = OPAQUE;  // as a fresh device context has it
};

// A null HDC yields FALSE without drawing.
inline BOOL GradientFill(HDC hdc, const TRIVERTEX* v, ULONG nv, const void* mesh, ULONG nm, ULONG mode)
{
    return hdc ? hdc->GradientFill(v, nv, mesh, nm, mode) : FALSE;
}

// The ODS_ values are distinct bits and can be tested together with a bitwise and.
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x1;
constexpr UINT ODS_SELECTED = 0x1;
constexpr UINT ODS_DISABLED = 0x4;
constexpr UINT ODS_FOCUS = 0x10;

struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
