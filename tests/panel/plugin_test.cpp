// The plug-in boundary, through the Tamsel library as the host loads it.
#include "panel/dfu_ui_plugin.h"
#include "panel/ui_plugin.h"
#include "platform/win/process.h"
#include "tests/panel/gui_test_env.h"

namespace {

// Loads the plug-in library by name as the host does and checks what its exported factory hands
// back.
TEST(PluginBoundary, FactoryReturnsTheOnePluginAndItsOnePanel)
{
    HMODULE module = LoadLibraryA("Tamsel.so");
    ASSERT_NE(module, nullptr) << platform::LastLibraryError();
    auto factory = reinterpret_cast<GetUIPluginHandleFn>(GetProcAddress(module, "GetUIPluginHandle"));
    ASSERT_NE(factory, nullptr);

    CWnd host;
    // The factory records the host window as the plug-in's parent.
    CUIPlugin* plugin = factory(&host);
    ASSERT_NE(plugin, nullptr);
    // A second factory call returns the same plug-in object.
    EXPECT_EQ(factory(&host), plugin);
    EXPECT_EQ(plugin->m_pParentWnd, &host);
    EXPECT_NE(plugin->m_hInstance, nullptr);
    EXPECT_EQ(plugin->GetPluginType(), 2);
    EXPECT_EQ(plugin->GetPluginName(), CString("DFU"));
    // The two bitmap indexes give two distinct objects, and both are empty.
    EXPECT_NE(&plugin->GetBitmap(1), &plugin->GetBitmap(0));
    EXPECT_TRUE(plugin->GetBitmap(1).IsEmpty());
    EXPECT_TRUE(plugin->GetBitmap(0).IsEmpty());
    EXPECT_EQ(plugin->GetPluginWnd(), nullptr);

    CWnd* panel = plugin->CreatePluginWnd();
    ASSERT_NE(panel, nullptr);
    // CreatePluginWnd creates the panel once; later calls return the same window.
    EXPECT_EQ(plugin->CreatePluginWnd(), panel);
    EXPECT_EQ(plugin->GetPluginWnd(), panel);
    ASSERT_NE(plugin->GetDeviceListingBox(), nullptr);
    EXPECT_EQ(plugin->GetDeviceListingBox()->GetDlgCtrlID(), 8000u);
    EXPECT_FALSE(panel->GetStyle() & WS_VISIBLE);  // created hidden; the host shows it
    EXPECT_EQ(plugin->StartDeviceMonitoring(), TRUE);

    CWnd other;
    // Destroying a window that is not the plug-in's panel leaves the panel in place.
    plugin->DestroyPluginWnd(&other);
    EXPECT_EQ(plugin->GetPluginWnd(), panel);
    plugin->DestroyPluginWnd(panel);
    EXPECT_EQ(plugin->GetPluginWnd(), nullptr);
}

}  // namespace
