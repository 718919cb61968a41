#pragma once
// What automation (scripts, end-to-end tests, trace mirroring) needs from the window side:
// finding controls by id in the window the user would be looking at, pressing, typing, menu
// commands, screenshots, and a feed of trace lines.
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/wnd.h"

namespace platform::ui {

// The innermost modal dialog, else the registered main panel, else the main window.
CWnd* ForegroundWindow();
// The window whose menu bar carries menu commands (set by whoever embeds a panel).
void SetCommandWindow(CWnd* window);
CWnd* CommandWindow();

// Each returns an error text, empty on success. Press and menu are posted, so a modal dialog
// they open does not block the caller.
std::string PressControl(UINT id);
std::string TypeIntoControl(UINT id, const std::string& text);
std::string ChooseMenuCommand(UINT id);
std::string SaveScreenshot(CWnd* window, const std::string& pngPath);

// Keys the user may press in a window: Enter and Escape.
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
std::string PressKey(CWnd* window, UINT virtualKey);

// Where a script's note lines go (the panel registers its trace; null clears).
void SetTraceWriter(std::function<void(const std::string&)> writer);
bool WriteTraceNote(const std::string& text);

// The busy lamp as automation reads it (the panel registers its own; null clears). BusyLampLit:
// lit (blinking) or not, nullopt when no window has registered a lamp. GUI thread.
void SetBusyLampReader(std::function<bool()> reader);
std::optional<bool> BusyLampLit();

// Trace lines as they are written, in order, from any thread.
using TraceListener = std::function<void(const std::string&)>;
int AddTraceListener(TraceListener listener);
void RemoveTraceListener(int token);
void PublishTraceLine(const std::string& line);

}  // namespace platform::ui
