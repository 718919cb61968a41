#pragma once
// Frame windows with a status bar.
#include <vector>

#include "platform/ui/menu.h"
#include "platform/ui/wnd.h"

struct CREATESTRUCT {
    DWORD style;
    int x, y, cx, cy;
    HMENU hMenu;
    CString lpszName;
};

class CStatusBar;

class CFrameWnd : public CWnd {
public:
    // Creates the frame: PreCreateWindow may change style, size, caption and menu, then OnCreate.
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr);
    void SetMessageText(LPCSTR text);
    // The area children are placed in (what the design calls the client area), below the menu
    // bar and above the status bar.
    void SetClientSize(int width, int height);

protected:
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual int OnCreate(CREATESTRUCT* cs);

    friend class CStatusBar;
};

class CMDIFrameWnd : public CFrameWnd {};

class CStatusBar : public CWnd {
public:
    BOOL Create(CWnd* parent);
    BOOL SetIndicators(const UINT* ids, int count);
    int GetCount() const { return static_cast<int>(m_ids.size()); }
    UINT GetItemID(int index) const { return m_ids.at(static_cast<std::size_t>(index)); }
    CString GetPaneText(int index) const;
    void SetPaneText(int index, LPCSTR text);

private:
    std::vector<UINT> m_ids;
};
