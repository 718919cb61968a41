#pragma once
// The plug-in boundary between KESTRUN and Tamsel. Both sides compile this declaration; the host
// calls the operations through their slots, so their order is part of the interface.
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/win/process.h"

class CComboBox;

class CUIPlugin {
public:
    CUIPlugin();
    virtual ~CUIPlugin();                                    // slot 0
    virtual int Init(HINSTANCE hInstance, CWnd* pParent);    // slot 1
    virtual int GetPluginType() = 0;                         // slot 2
    virtual CString GetPluginName() = 0;                     // slot 3
    virtual CBitmap& GetBitmap(int bLarge);                  // slot 4
    virtual CWnd* CreatePluginWnd();                         // slot 5
    virtual CComboBox* GetDeviceListingBox();                // slot 6
    virtual void DestroyPluginWnd(CWnd* pWnd) = 0;           // slot 7
    virtual void Notify(DWORD value) = 0;                    // slot 8
    virtual CWnd* GetPluginWnd() = 0;                        // slot 9
    virtual int StartDeviceMonitoring() = 0;                 // slot 10

    HINSTANCE m_hInstance = nullptr;
    CBitmap m_bmpLarge;
    CBitmap m_bmpSmall;
    CWnd* m_pParentWnd = nullptr;
};

// The exported factory, under its plain name.
extern "C" CUIPlugin* GetUIPluginHandle(CWnd* pParent);
using GetUIPluginHandleFn = CUIPlugin* (*)(CWnd*);
