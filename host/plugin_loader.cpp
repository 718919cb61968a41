#include "host/plugin_loader.h"

#include <filesystem>
#include <system_error>

#include "panel/ui_plugin.h"
#include "platform/ui/automation.h"
#include "platform/ui/frame.h"
#include "platform/win/process.h"

std::string LoadPlugin(CFrameWnd* frame)
{
    // Beside the program first, as the program's own modules are, so it starts from any folder
    // (a menu, a terminal elsewhere); then the current folder.
    std::error_code ec;
    const std::filesystem::path programFolder = platform::ExecutableFolder();
    const std::filesystem::path currentFolder = std::filesystem::current_path(ec);
    std::filesystem::path found;
    for (const auto& folder : {programFolder, currentFolder})
        if (found.empty() && !folder.empty() && std::filesystem::is_regular_file(folder / kPluginFileName, ec))
            found = folder / kPluginFileName;
    if (found.empty())
        return std::string("The plug-in ") + kPluginFileName + " was not found beside the program (" + programFolder.string() +
               ") or in the current folder (" + currentFolder.string() + ").";
    HMODULE module = LoadLibraryA(found.string().c_str());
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
