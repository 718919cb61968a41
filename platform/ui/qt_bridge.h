#pragma once
// Inside platform/ui only: the toolkit objects behind the framework's windows.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource.h"
#include "platform/ui/wnd.h"

class QMenuBar;
class QTimer;
class QStatusBar;

namespace platform::ui {

struct Painter {
    QPainter& p;
};

struct WindowImpl {
    QPointer<QWidget> widget;  // the whole window or control
    QPointer<QWidget> client;  // where children sit and the background is painted
    QPointer<QMenuBar> menuBar;
    QPointer<QStatusBar> statusBar;
    CWnd* handler = nullptr;  // receives this window's messages
    CWnd* parent = nullptr;
    std::weak_ptr<WindowImpl> parentImpl;
    std::weak_ptr<WindowImpl> self;
    UINT id = 0;
    ControlKind kind = ControlKind::Static;
    DWORD style = 0;
    bool isDialog = false;
    bool isFrame = false;
    std::map<UINT_PTR, QPointer<QTimer>> timers;
    std::shared_ptr<MenuNode> menu;
    QImage overlay;  // what GetDC drew
    std::map<UINT, CWnd*> controls;
    std::vector<std::unique_ptr<CWnd>> ownedControls;
    std::vector<CWnd*> children;  // every child CWnd, in creation order
};

QString ToQt(const char* text);
QString ToQt(const std::string& text);
std::string FromQt(const QString& text);
QColor ToQColor(COLORREF color);

// Makes a control of kind on parent (a window with a client area) at rect (pixels).
CWnd* CreateControl(CWnd* parent, ControlKind kind, UINT id, const char* caption, DWORD style, const QRect& rect,
                    CWnd* object /* null: made and owned by the parent */);
// Applies the parent's control colours to one control.
void ApplyControlColours(CWnd* control);
// Sends a message to a window's handler on the GUI thread.
LRESULT Deliver(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam);
// Registers wnd's handle (a message window on the GUI thread).
void MakeHandle(CWnd* wnd);
void ReleaseHandle(CWnd* wnd);
// Rebuilds the toolkit menu bar of a window from its menu tree.
void RebuildMenuBar(CWnd* wnd);
void RegisterModal(CDialog* dlg);
void UnregisterModal(CDialog* dlg);
QFont DialogFont();

// Client-area widget of dialogs and frames: paints the background through WM_ERASEBKGND and the
// GetDC layer over it.
class ClientWidget : public QWidget {
public:
    ClientWidget(QWidget* parent, CWnd* owner) : QWidget(parent), m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CWnd* m_owner;
};

}  // namespace platform::ui
