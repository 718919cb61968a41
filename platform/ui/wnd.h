#pragma once
// CWnd: a window or control of the framework. Each has a window handle (a message window of
// platform/win, owned by the GUI thread): messages sent from other threads run on the GUI thread.
// Methods that touch the screen may be called from any thread; from a worker they are carried out
// on the GUI thread while the worker waits (as SendMessage does).
#include <functional>
#include <memory>

#include "platform/ui/gdi.h"
#include "platform/ui/styles.h"
#include "platform/win/cstring.h"
#include "platform/win/message.h"

class CMenu;

namespace platform::ui {
struct WindowImpl;
}

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hwnd);

    UINT GetDlgCtrlID() const;
    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    CWnd* SetParent(CWnd* newParent);

    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    void SetWindowText(LPCSTR text);
    CString GetWindowText() const;
    void GetWindowText(CString& text) const { text = GetWindowText(); }
    int GetWindowText(LPSTR buffer, int maxCount) const;
    int GetWindowTextLength() const { return GetWindowText().GetLength(); }
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, CString& text) const;
    void SetFont(LPCSTR face, int pointSize);
    // Pixels that text takes in this window's font as the toolkit has it (which may not be the
    // face asked for): cx its width, cy the height of one of its lines.
    SIZE GetTextExtent(LPCSTR text) const;
    void SetFocus();

    // Screen coordinates for the window rectangle; the client area starts at 0,0.
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ScreenToClient(LPRECT rect) const;
    void ClientToScreen(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    void RedrawWindow() { Invalidate(); }

    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add);

    // Window timers run on the scaled clock: an interval of ms fires every ms/scale of real time.
    UINT_PTR SetTimer(UINT_PTR id, UINT ms, void* unused = nullptr);
    BOOL KillTimer(UINT_PTR id);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    CMenu* GetMenu() const;
    BOOL SetMenu(CMenu* menu);
    void DrawMenuBar();
    CMenu* GetSystemMenu(BOOL revert);

    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = 0);

    int GetScrollPos(int bar) const;
    int GetScrollLimit(int bar) const;

    // Drawing outside the paint cycle: it lands on a layer of the client area that stays until
    // drawn over again.
    CDC* GetDC();
    int ReleaseDC(CDC* dc);

    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    virtual BOOL DestroyWindow();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

    // Platform side: the toolkit object behind the window.
    platform::ui::WindowImpl* Impl() const { return m_impl.get(); }
    void AttachImpl(std::shared_ptr<platform::ui::WindowImpl> impl, bool makeHandle);
    // Runs fn on the GUI thread (at once when called there).
    void RunOnWindowThread(const std::function<void()>& fn) const;

protected:
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnTimer(UINT_PTR id);
    // The window is going (destroyed itself or with its parent) while this object lives on.
    virtual void OnDestroy();
    virtual void OnShowWindow(BOOL show, UINT status);
    virtual BOOL OnEraseBkgnd(CDC* dc);
    virtual HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
    virtual void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
    virtual void OnMoving(UINT side, LPRECT rect);
    virtual BOOL OnDeviceChange(UINT event, DWORD_PTR data);
    // A vertical scroll-bar control of this window was used; the bar does not move by itself.
    virtual void OnVScroll(UINT code, UINT position, CWnd* scrollBar);

    std::shared_ptr<platform::ui::WindowImpl> m_impl;
    std::unique_ptr<CMenu> m_systemMenu;
};

constexpr UINT WM_PLATFORM_INVOKE = WM_APP + 0x3F00;

BOOL SetParent(HWND child, HWND parent);
BOOL ShowWindow(HWND hwnd, int command);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

constexpr int SM_CXVSCROLL = 2;  // width of a vertical scroll bar
constexpr int SM_CYHSCROLL = 3;  // height of a horizontal scroll bar
// Pixels, as the toolkit's style draws them; 0 for an index not known here.
int GetSystemMetrics(int index);
