/*
 * Declares the numeric window styles, control styles, show commands, message ids, notification
 * codes, command ids and system-command codes that the window framework and its callers share. It
 * also has helpers that split a WPARAM into its two 16-bit halves and build one from them.
 * CWnd::WindowProc in the window code decodes several of these message ids and hands their
 * parameters to the matching handlers.
 */
#pragma once
// Window styles, show commands, message ids and notification codes of the window framework.
#include "platform/win/message.h"
#include "platform/win/message_box.h"
#include "platform/win/types.h"

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
// Shares its bit with WS_TABSTOP, so a style value alone cannot tell the two apart.
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Adds up to 0x00CF0000: the caption, system-menu, thick-frame and both box bits, over
// WS_OVERLAPPED, which is zero.
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;

constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_OWNERDRAW = 0xB;
// Button kinds are values, not flags: style & BS_TYPEMASK gives one of them, e.g. 0x9 for an auto
// radio button; BS_PUSHBUTTON is zero, the kind when no type bits are set.
constexpr DWORD BS_TYPEMASK = 0xF;

constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;

constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD PBS_SMOOTH = 0x01;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
// A static control of these types shows the registered image whose id its caption gives in decimal.
constexpr DWORD SS_ICON = 0x3;
// Compare the style masked with SS_TYPEMASK rather than testing single bits: SS_ICON (0x3) also
// has SS_CENTER's bit set, and 0xE & 0x1F stays 0xE.
constexpr DWORD SS_BITMAP = 0xE;
constexpr DWORD SS_TYPEMASK = 0x1F;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
// CWnd::ShowWindow minimizes only top-level windows for this command; every command other than
// SW_HIDE shows the window.
constexpr int SW_SHOWMINIMIZED = 2;

constexpr UINT WM_MOVING = 0x0216;
// CWnd::WindowProc passes wParam as a CDC*; a nonzero result tells the client widget that the
// background is painted, otherwise the widget fills it with the palette colour.
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_DRAWITEM = 0x002B;
// wParam: LOWORD the SB_ code, HIWORD the thumb position; lParam: the scroll bar's handle.
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT SB_LINEUP = 0;
constexpr UINT SB_LINEDOWN = 1;
constexpr UINT SB_PAGEUP = 2;
constexpr UINT SB_PAGEDOWN = 3;
constexpr UINT SB_THUMBPOSITION = 4;
constexpr UINT SB_THUMBTRACK = 5;
constexpr UINT SB_TOP = 6;
constexpr UINT SB_BOTTOM = 7;
constexpr UINT SB_ENDSCROLL = 8;
// lParam points at a std::pair of the CDC and the control, and the handler's HBRUSH comes back as
// the result.
constexpr UINT WM_CTLCOLOR = 0x0019;  // one message for all kinds; wParam is the CTLCOLOR_ kind
constexpr UINT WM_INITDIALOG = 0x0110;

constexpr UINT BN_CLICKED = 0;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT EN_CHANGE = 0x0300;


constexpr UINT ID_SEPARATOR = 0;
constexpr UINT ID_INDICATOR_CAPS = 0xE701;
constexpr UINT ID_INDICATOR_NUM = 0xE702;
constexpr UINT ID_INDICATOR_SCRL = 0xE703;
constexpr UINT ID_APP_ABOUT = 0xE140;
constexpr UINT ID_APP_EXIT = 0xE141;

constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
// CWnd::GetSystemMenu uses these as the ids of its items.
constexpr UINT SC_RESTORE = 0xF120;

constexpr WORD LOWORD_OF(WPARAM w) { return static_cast<WORD>(w & 0xFFFF); }
// HIWORD_OF shifts down 16 bits and masks: 0x00250005 gives 0x25 = 37, and LOWORD_OF gives 5, as
// in a WM_VSCROLL for SB_THUMBTRACK with the thumb at 37.
constexpr WORD HIWORD_OF(WPARAM w) { return static_cast<WORD>((w >> 16) & 0xFFFF); }
// Builds such a value from its two halves, low word first, so MAKEWPARAM(SB_THUMBTRACK, 37) gives
// back that WM_VSCROLL wParam.
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(MAKELONG(lo, hi)); }
