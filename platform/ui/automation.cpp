// Automation: acting on the window the user would be looking at.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>

#include <map>
#include <mutex>

#include "platform/ui/app.h"
#include "platform/ui/automation.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/qt_bridge.h"

namespace platform::ui {
namespace {
// Set by SetCommandWindow without going through the GUI thread. ForegroundWindow and
// ChooseMenuCommand try it before the main window; null sends both to AfxGetMainWnd.
CWnd* g_commandWindow = nullptr;
// Guards both the listener map and g_nextToken. PublishTraceLine holds it while calling listeners,
// so each line reaches every listener before the next publisher's line does.
std::mutex g_traceMutex;
std::map<int, TraceListener>& Listeners()
{
    // Allocated once and never deleted, so the map outlives static destruction and stays usable
    // while the process exits.
    static auto* m = new std::map<int, TraceListener>;
    return *m;
}
// Tokens start at 1 and only grow, so a removed token is never handed out again.
int g_nextToken = 1;
// g_traceWriter and g_lampReader are only read or replaced inside RunOnGuiThread.
std::function<void(const std::string&)> g_traceWriter;
std::function<bool()> g_lampReader;
}  // namespace

// Sends a press and a release straight to the widget, so its key handlers have run before the
// error text (empty on success) comes back.
std::string PressKey(CWnd* window, UINT virtualKey)
{
    std::string error;
    RunOnGuiThread([&] {
        QWidget* w = window && window->Impl() ? window->Impl()->widget.data() : nullptr;
        if (!w) {
            error = "no window";
            return;
        }
        // Only Enter and Escape map to toolkit keys: 0x0D gives Key_Return, 0x1B gives Key_Escape,
        // and any other code such as 0x41 gives 0 and the "unsupported key" error.
        int key = virtualKey == VK_RETURN ? Qt::Key_Return : virtualKey == VK_ESCAPE ? Qt::Key_Escape : 0;
        if (!key) {
            error = "unsupported key";
            return;
        }
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QCoreApplication::sendEvent(w, &release);
    });
    return error;
}

void SetTraceWriter(std::function<void(const std::string&)> writer)
{
    // Capturing writer by reference holds because RunOnGuiThread waits until the move is done.
    RunOnGuiThread([&] { g_traceWriter = std::move(writer); });
}

// Returns false and drops the text when no writer is registered.
bool WriteTraceNote(const std::string& text)
{
    bool written = false;
    RunOnGuiThread([&] {
        if (g_traceWriter) {
            g_traceWriter(text);
            written = true;
        }
    });
    return written;
}

void SetBusyLampReader(std::function<bool()> reader)
{
    RunOnGuiThread([&] { g_lampReader = std::move(reader); });
}

// Stays nullopt when no reader is registered; otherwise holds whatever the reader answers on the
// GUI thread.
std::optional<bool> BusyLampLit()
{
    std::optional<bool> lit;
    RunOnGuiThread([&] {
        if (g_lampReader) lit = g_lampReader();
    });
    return lit;
}

void SetCommandWindow(CWnd* window) { g_commandWindow = window; }
CWnd* CommandWindow() { return g_commandWindow; }

CWnd* ForegroundWindow()
{
    // An open modal dialog wins even when a command window is registered.
    if (CDialog* modal = ActiveModalDialog()) return modal;
    if (g_commandWindow) return g_commandWindow;
    return AfxGetMainWnd();
}

// The checks run now, but the click is queued with RunLater(0). A modal dialog the click opens
// then runs its loop later, not inside this call. The QPointer drops the click if the button is
// deleted before it fires.
std::string PressControl(UINT id)
{
    std::string error;
    RunOnGuiThread([&] {
        CWnd* window = ForegroundWindow();
        CWnd* control = window ? window->GetDlgItem(static_cast<int>(id)) : nullptr;
        auto* button = control && control->Impl() ? qobject_cast<QAbstractButton*>(control->Impl()->widget.data()) : nullptr;
        if (!button) {
            error = "no button " + std::to_string(id) + " in the active window";
            return;
        }
        if (!button->isVisible() || !button->isEnabled()) {
            error = "button " + std::to_string(id) + " is not visible and enabled";
            return;
        }
        QPointer<QAbstractButton> target(button);
        RunLater(0, [target] {
            if (target) target->click();
        });
    });
    return error;
}

// Replaces the whole text at once on the GUI thread. Read-only, hidden or disabled edits are
// refused rather than changed.
std::string TypeIntoControl(UINT id, const std::string& text)
{
    std::string error;
    RunOnGuiThread([&] {
        CWnd* window = ForegroundWindow();
        CWnd* control = window ? window->GetDlgItem(static_cast<int>(id)) : nullptr;
        auto* edit = control && control->Impl() ? qobject_cast<QLineEdit*>(control->Impl()->widget.data()) : nullptr;
        if (!edit) {
            error = "no edit control " + std::to_string(id) + " in the active window";
            return;
        }
        if (!edit->isVisible() || !edit->isEnabled() || edit->isReadOnly()) {
            error = "edit control " + std::to_string(id) + " does not take input";
            return;
        }
        edit->setText(ToQt(text));
    });
    return error;
}

// Unlike ForegroundWindow, never targets a dialog. It refuses while any modal dialog is open,
// since the menu bar would not take input then.
std::string ChooseMenuCommand(UINT id)
{
    std::string error;
    RunOnGuiThread([&] {
        if (ActiveModalDialog()) {
            error = "a dialog is open; menu command " + std::to_string(id) + " is not reachable";
            return;
        }
        CWnd* window = g_commandWindow ? g_commandWindow : AfxGetMainWnd();
        CMenu* menu = window ? window->GetMenu() : nullptr;
        // No window or no menu yields MF_ERROR, the same as an id missing from the menu. A state
        // with the MF_GRAYED bit set means the command is present but disabled.
        UINT state = menu ? menu->GetMenuState(id, MF_BYCOMMAND) : MF_ERROR;
        if (state == MF_ERROR) {
            error = "menu command " + std::to_string(id) + " is not in the menu";
            return;
        }
        if (state & MF_GRAYED) {
            error = "menu command " + std::to_string(id) + " is disabled";
            return;
        }
        // window cannot be null here, since a state other than MF_ERROR needs a menu, and a menu
        // needs a window. The notification code is 0 and lParam 0, which is how a menu command
        // arrives.
        window->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
    });
    return error;
}

std::string SaveScreenshot(CWnd* window, const std::string& pngPath)
{
    std::string error;
    RunOnGuiThread([&] {
        QWidget* w = window && window->Impl() ? window->Impl()->widget.data() : nullptr;
        if (!w) {
            error = "no window to take a screenshot of";
            return;
        }
        // grab renders the widget with its children into a pixmap. The path goes through
        // fromLocal8Bit, so it is taken in the local 8-bit encoding.
        if (!w->grab().save(QString::fromLocal8Bit(pngPath.c_str()), "PNG")) error = "cannot write " + pngPath;
    });
    return error;
}

int AddTraceListener(TraceListener listener)
{
    std::lock_guard lock(g_traceMutex);
    int token = g_nextToken++;
    Listeners()[token] = std::move(listener);
    return token;
}

void RemoveTraceListener(int token)
{
    std::lock_guard lock(g_traceMutex);
    Listeners().erase(token);
}

void PublishTraceLine(const std::string& line)
{
    std::lock_guard lock(g_traceMutex);
    for (auto& [token, listener] : Listeners()) listener(line);
}

}  // namespace platform::ui
