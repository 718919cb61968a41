/*
 * Gives the plug-in base its defaults: Init remembers the instance and parent and loads two
 * bitmaps from the library's resources, while the window and device-list slots return null.
 */
#include "panel/ui_plugin.h"

#include "platform/ui/app.h"

CUIPlugin::CUIPlugin() = default;

CUIPlugin::~CUIPlugin()
{
    m_bmpLarge.DeleteObject();
    m_bmpSmall.DeleteObject();
}

int CUIPlugin::Init(HINSTANCE hInstance, CWnd* pParent)
{
    m_hInstance = hInstance;
    // The resource handle points at the library only for the loads and is restored afterwards.
    void* saved = AfxGetResourceHandle();
    AfxSetResourceHandle(hInstance);
    // The library carries no bitmap under these names; both stay empty.
    m_bmpLarge.LoadBitmap("IDB_PLUGIN");
    m_bmpSmall.LoadBitmap("IDB_PLUGIN_SMALL");
    AfxSetResourceHandle(saved);
    m_pParentWnd = pParent;
    return 1;
}

CBitmap& CUIPlugin::GetBitmap(int bLarge) { return bLarge ? m_bmpLarge : m_bmpSmall; }
CWnd* CUIPlugin::CreatePluginWnd() { return nullptr; }
CComboBox* CUIPlugin::GetDeviceListingBox() { return nullptr; }
