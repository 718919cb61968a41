#pragma once
// The standard controls. Each is made from a dialog template or with Create on a parent window.
#include <vector>

#include "platform/ui/wnd.h"

constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

class CButton : public CWnd {
public:
    BOOL Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCheck() const;
    void SetCheck(int check);
    UINT GetButtonStyle() const;
    // Changing between push button, check box and owner-drawn button changes how it is shown.
    void SetButtonStyle(UINT style, BOOL redraw = TRUE);
};

class CStatic : public CWnd {
public:
    BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // The size of the icon or picture it shows; 0 x 0 for none.
    SIZE GetImageSize() const;
};

class CEdit : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    void LimitText(int max);
};

constexpr int CB_ERR = -1;

class CComboBox : public CWnd {
public:
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    void GetLBText(int index, CString& text) const;
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
};

constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
constexpr UINT LVIS_SELECTED = 0x2;
constexpr UINT LVIS_FOCUSED = 0x1;
constexpr UINT LVIR_BOUNDS = 0;
constexpr UINT LVS_EX_FULLROWSELECT = 0x20;
using POSITION = struct POSITION__*;

class CListCtrl : public CWnd {
public:
    int InsertColumn(int column, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int width);
    int InsertItem(int index, LPCSTR text);
    BOOL SetItemText(int index, int subItem, LPCSTR text);
    CString GetItemText(int index, int subItem) const;
    BOOL SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    UINT GetSelectedCount() const;
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& position) const;
    BOOL SetItemState(int index, UINT state, UINT mask);
    UINT GetItemState(int index, UINT mask) const;
    // Cell rectangle in the list's client coordinates (the header is part of the client area).
    BOOL GetSubItemRect(int index, int subItem, int area, RECT& rect) const;
    DWORD SetExtendedStyle(DWORD style);
    void Update(int index);
};

// A vertical scroll-bar control. As in the design's framework the bar only reports: a click or a
// drag becomes WM_VSCROLL to the parent, and the thumb moves when the parent sets the position.
class CScrollBar : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetScrollRange(int minimum, int maximum, BOOL redraw = TRUE);
    int SetScrollPos(int position, BOOL redraw = TRUE);
    int GetScrollPos() const;
    // The largest position the thumb can take.
    int GetScrollLimit() const;
};

class CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    int SetPos(int position);
    int GetPos() const;
};

constexpr DWORD CFM_FACE = 0x20000000;
constexpr DWORD CFM_SIZE = 0x80000000;
constexpr DWORD CFM_WEIGHT = 0x00400000;
constexpr DWORD CFM_COLOR = 0x40000000;
constexpr DWORD CFM_CHARSET = 0x08000000;
constexpr DWORD CFE_AUTOCOLOR = 0x40000000;
constexpr DWORD CFE_AUTOBACKCOLOR = 0x04000000;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr UINT ECOOP_OR = 2;
constexpr UINT ECO_SAVESEL = 0x8000;
constexpr UINT ECO_READONLY = 0x800;

struct CHARFORMAT2 {
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    LONG yHeight;  // twips
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    char szFaceName[32];
    WORD wWeight;
};

// A plain-text rich-edit control: lines end with "\r\n" as the design's trace expects.
class CRichEditCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetSel(long start, long end);
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    long GetTextLength() const;
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    BOOL SetDefaultCharFormat(const CHARFORMAT2& format);
    BOOL SetSelectionCharFormat(const CHARFORMAT2& format);
    UINT SetOptions(UINT operation, UINT options);
    void HideCaret();
    int GetLineCount() const;
    // The formatting rectangle: where lines are laid out, in the control's client coordinates.
    void GetRect(LPRECT rect) const;
    // Screen lines the text takes as laid out at the control's present width: more than
    // GetLineCount() when lines wrap.
    int GetDisplayLineCount() const;
    int GetFirstVisibleLine() const;
    CString GetLine(int index) const;
    // Appends several pieces in one go (the trace's flush).
    void AppendText(const CString& text);
    // The colour of the character at position (the text colour when it has none of its own).
    COLORREF GetCharColour(long position) const;
    CString GetText() const;

private:
    // Text inserted by ReplaceSel takes this colour (CFM_COLOR without CFE_AUTOCOLOR).
    bool m_hasInsertColour = false;
    COLORREF m_insertColour = 0;
};
