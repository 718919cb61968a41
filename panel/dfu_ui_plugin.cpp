#include "panel/dfu_ui_plugin.h"

#include "panel/resource.h"
#include "platform/ui/app.h"

namespace {
// Built when the library is loaded, destroyed when it is unloaded.
CDfuUIPlugin g_dfuPlugin;
}  // namespace

CDfuUIPlugin::~CDfuUIPlugin()
{
    delete m_pWnd;
    m_pWnd = nullptr;
}

CWnd* CDfuUIPlugin::CreatePluginWnd()
{
    if (m_pWnd) return m_pWnd;
    auto* wnd = new CDfuUIWnd(m_pParentWnd);
    // A modeless dialog whose parent is the desktop; the host re-parents it into its frame.
    if (!wnd->Create(IDD_DFUUI_PANEL, nullptr)) {
        delete wnd;
        return nullptr;
    }
    m_pWnd = wnd;
    return m_pWnd;
}

CComboBox* CDfuUIPlugin::GetDeviceListingBox() { return m_pWnd ? &m_pWnd->DeviceListing() : nullptr; }

void CDfuUIPlugin::DestroyPluginWnd(CWnd* pWnd)
{
    if (pWnd != m_pWnd) return;
    delete m_pWnd;
    m_pWnd = nullptr;
}

int CDfuUIPlugin::StartDeviceMonitoring() { return m_pWnd ? m_pWnd->StartDeviceMonitoring() : 0; }

extern "C" __attribute__((visibility("default"))) CUIPlugin* GetUIPluginHandle(CWnd* pParent)
{
    g_dfuPlugin.Init(platform::ui::ModuleOf(reinterpret_cast<const void*>(&GetUIPluginHandle)), pParent);
    return &g_dfuPlugin;
}
