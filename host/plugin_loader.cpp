#include "host/plugin_loader.h"

#include <filesystem>
#include <system_error>

#include "panel/ui_plugin.h"
#include "platform/ui/automation.h"
#include "platform/ui/frame.h"
#include "platform/win/process.h"

std::string LoadPlugin(CFrameWnd* frame)
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec || !std::filesystem::is_regular_file(folder / kPluginFileName, ec))
        return std::string("The plug-in ") + kPluginFileName + " was not found in the current folder (" + folder.string() +
               ").";
    HMODULE module = LoadLibraryA(kPluginFileName);
    if (!module)
        return std::string("The plug-in ") + kPluginFileName + " could not be loaded: " + platform::LastLibraryError();
    auto factory = reinterpret_cast<GetUIPluginHandleFn>(GetProcAddress(module, "GetUIPluginHandle"));
    if (!factory) return std::string("The plug-in ") + kPluginFileName + " has no GetUIPluginHandle export.";
    CUIPlugin* plugin = factory(frame);
    CWnd* panel = plugin ? plugin->CreatePluginWnd() : nullptr;
    if (!panel) return std::string("The plug-in ") + kPluginFileName + " did not create its panel.";

    ::SetParent(panel->GetSafeHwnd(), frame->GetSafeHwnd());
    ::ShowWindow(panel->GetSafeHwnd(), SW_SHOW);
    // The frame takes the panel's size. A re-parented panel has no caption or border of its own
    // here, so nothing of it has to be pushed outside the frame's client area: it is placed at
    // the client origin with the client's size.
    RECT panelRect;
    ::GetWindowRect(panel->GetSafeHwnd(), &panelRect);
    frame->SetClientSize(panelRect.right - panelRect.left, panelRect.bottom - panelRect.top);
    RECT client;
    ::GetClientRect(frame->GetSafeHwnd(), &client);
    ::MoveWindow(panel->GetSafeHwnd(), 0, 0, client.right, client.bottom, TRUE);
    ::ShowWindow(frame->GetSafeHwnd(), SW_SHOW);
    ::ShowWindow(panel->GetSafeHwnd(), SW_SHOW);
    platform::ui::SetCommandWindow(panel);
    return {};
}
