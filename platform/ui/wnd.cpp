// CWnd over toolkit widgets.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/ui/app.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompter.h"
#include "platform/ui/qt_bridge.h"
#include "platform/win/clock.h"

namespace platform::ui {
namespace {
// Guards the map from handles to CWnd objects, which Lookup, MakeHandle, ReleaseHandle and
// SubclassDlgItem all use.
std::mutex g_handlesMutex;
std::unordered_map<HWND, CWnd*>& Handles()
{
    // Allocated once and never destroyed, so windows destroyed during static teardown can still
    // unregister.
    static auto* m = new std::unordered_map<HWND, CWnd*>;
    return *m;
}

CWnd* Lookup(HWND hwnd)
{
    std::lock_guard lock(g_handlesMutex);
    auto it = Handles().find(hwnd);
    return it == Handles().end() ? nullptr : it->second;
}

// Window procedure of every message window. For WM_PLATFORM_INVOKE, lParam points at a
// std::function owned by a RunOnWindowThread caller, which stays blocked in SendMessage until the
// call returns. Other messages go to the CWnd registered for the handle, or return 0 for an
// unknown handle.
LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PLATFORM_INVOKE) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    CWnd* wnd = Lookup(hwnd);
    return wnd ? wnd->WindowProc(message, wParam, lParam) : 0;
}

// Struct for GetDC: a painter on the window's drawing layer.
struct LayerDc : CDC {
    // Members are initialised in declaration order, so the painter opens on the image before
    // bridge binds to it; the CDC base only receives bridge's address. The painter stays active on
    // the overlay until the DC is deleted.
    explicit LayerDc(QImage* image) : CDC(&bridge), painter(image), bridge{painter} {}
    QPainter painter;
    Painter bridge;
};
}  // namespace

// Does nothing for an object that already has a handle.
void MakeHandle(CWnd* wnd)
{
    if (wnd->m_hWnd) return;
    wnd->m_hWnd = platform::CreateMessageWindow(&Procedure);
    std::lock_guard lock(g_handlesMutex);
    Handles()[wnd->m_hWnd] = wnd;
}

// The map entry is erased and the window destroyed only while the entry still names this object;
// after SubclassDlgItem it names the subclassing object. m_hWnd is cleared in every case.
void ReleaseHandle(CWnd* wnd)
{
    if (!wnd->m_hWnd) return;
    {
        std::lock_guard lock(g_handlesMutex);
        auto it = Handles().find(wnd->m_hWnd);
        if (it != Handles().end() && it->second == wnd) {
            Handles().erase(it);
            ::DestroyWindow(wnd->m_hWnd);
        }
    }
    wnd->m_hWnd = nullptr;
}

// Without a live handle, the message goes straight to WindowProc on the calling thread; a null
// window gets 0.
LRESULT Deliver(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!wnd) return 0;
    if (wnd->m_hWnd && ::IsWindow(wnd->m_hWnd)) return ::SendMessage(wnd->m_hWnd, message, wParam, lParam);
    return wnd->WindowProc(message, wParam, lParam);
}

// A handler that returns nonzero for WM_ERASEBKGND has painted the background itself; otherwise
// the palette colour fills it. The GetDC overlay is drawn last, so it stays on top.
void ClientWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    Painter bridge{p};
    CDC dc(&bridge);
    if (!Deliver(m_owner, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0)) p.fillRect(rect(), palette().window());
    if (WindowImpl* impl = m_owner->Impl(); impl && !impl->overlay.isNull()) p.drawImage(0, 0, impl->overlay);
}

}  // namespace platform::ui

using namespace platform::ui;

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    // Only the window that handles messages takes the toolkit object with it (a control bound
    // to a member goes with the member).
    if (m_impl && m_impl->handler == this) {
        // No WM_DESTROY reaches an object that is itself being destroyed.
        m_impl->handler = nullptr;
        // Widget and timers are deleted only while the GUI runs; otherwise only the pointers are
        // dropped.
        if (GuiRunning()) {
            for (auto& [id, timer] : m_impl->timers) delete timer.data();
            if (m_impl->widget) delete m_impl->widget.data();
        }
        m_impl->timers.clear();
        // Unlinks this object from the parent's lookup map and child list, so GetDlgItem no longer
        // returns it.
        if (auto parent = m_impl->parentImpl.lock()) {
            std::erase_if(parent->controls, [this](const auto& entry) { return entry.second == this; });
            std::erase(parent->children, this);
        }
    }
    ReleaseHandle(this);
}

// Stores a weak reference of the shared state to itself and, when asked, registers a
// message-window handle.
void CWnd::AttachImpl(std::shared_ptr<WindowImpl> impl, bool makeHandle)
{
    m_impl = std::move(impl);
    if (m_impl) m_impl->self = m_impl;
    if (makeHandle) MakeHandle(this);
}

// Runs fn inline before the GUI starts or on the GUI thread. From another thread it is sent
// synchronously through the window's handle. Without a live handle, fn does not run at all, so the
// getters below return their defaults.
void CWnd::RunOnWindowThread(const std::function<void()>& fn) const
{
    if (!GuiRunning() || IsGuiThread()) {
        fn();
        return;
    }
    if (m_hWnd && ::IsWindow(m_hWnd)) ::SendMessage(m_hWnd, WM_PLATFORM_INVOKE, 0, reinterpret_cast<LPARAM>(&fn));
}

CWnd* CWnd::FromHandle(HWND hwnd) { return Lookup(hwnd); }

UINT CWnd::GetDlgCtrlID() const { return m_impl ? m_impl->id : 0; }

// Looks the id up in the controls map; a window without state or an unknown id gives null.
CWnd* CWnd::GetDlgItem(int id) const
{
    if (!m_impl) return nullptr;
    auto it = m_impl->controls.find(static_cast<UINT>(id));
    return it == m_impl->controls.end() ? nullptr : it->second;
}

CWnd* CWnd::GetParent() const { return m_impl ? m_impl->parent : nullptr; }

// A null parent, or one without state, makes the widget a top-level window; a child is placed at
// the client's origin. Visibility is recorded first and restored after the reparenting. Returns
// the previous parent; the stored parent changes only when a widget exists.
CWnd* CWnd::SetParent(CWnd* newParent)
{
    CWnd* old = GetParent();
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        QWidget* w = m_impl->widget;
        bool visible = !w->isHidden();
        QWidget* target = newParent && newParent->Impl() ? newParent->Impl()->client.data() : nullptr;
        w->setParent(target, target ? Qt::Widget : Qt::Window);
        if (target) w->move(0, 0);
        m_impl->parent = newParent;
        if (visible) w->show();
    });
    return old;
}

// Returns the previous visibility. WM_SHOWWINDOW reaches dialogs and frames only when visibility
// actually changes, and it is sent before the widget changes. Minimizing applies only to top-level
// windows, so SW_SHOWMINIMIZED on a child just shows it.
BOOL CWnd::ShowWindow(int command)
{
    BOOL was = FALSE;
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        QWidget* w = m_impl->widget;
        was = !w->isHidden();
        bool show = command != SW_HIDE;
        if (show != static_cast<bool>(was) && (m_impl->isDialog || m_impl->isFrame))
            Deliver(this, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (command == SW_SHOWMINIMIZED && w->isWindow())
            w->showMinimized();
        else
            w->setVisible(show);
    });
    return was;
}

BOOL CWnd::IsWindowVisible() const
{
    BOOL v = FALSE;
    // isVisible is false when any ancestor is hidden, unlike the widget's own hidden flag that
    // ShowWindow and GetStyle read.
    RunOnWindowThread([&] { v = m_impl && m_impl->widget && m_impl->widget->isVisible(); });
    return v;
}

// Returns nonzero when the window was disabled before the call.
BOOL CWnd::EnableWindow(BOOL enable)
{
    BOOL wasDisabled = FALSE;
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        wasDisabled = !m_impl->widget->isEnabled();
        m_impl->widget->setEnabled(enable != FALSE);
    });
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    BOOL e = FALSE;
    RunOnWindowThread([&] { e = m_impl && m_impl->widget && m_impl->widget->isEnabled(); });
    return e;
}

// The text is converted before switching threads. Multi-line edits get LF line ends, a combo box
// takes the text only when editable, other top-level windows take it as their title, and any other
// widget ignores it.
void CWnd::SetWindowText(LPCSTR text)
{
    QString s = ToQt(text);
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        QWidget* w = m_impl->widget;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(s);
            b->update();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            l->setText(s);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            e->setText(s);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            g->setTitle(s);
        } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
            t->setPlainText(QString(s).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            if (c->isEditable()) c->setEditText(s);
        } else if (w->isWindow()) {
            w->setWindowTitle(s);
        }
    });
}

// Converts back through FromQt; multi-line edits turn LF into CRLF, and a combo box reports its
// current text.
CString CWnd::GetWindowText() const
{
    std::string out;
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        QWidget* w = m_impl->widget;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            out = FromQt(b->text());
        else if (auto* l = qobject_cast<QLabel*>(w))
            out = FromQt(l->text());
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            out = FromQt(e->text());
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            out = FromQt(g->title());
        else if (auto* t = qobject_cast<QPlainTextEdit*>(w))
            out = FromQt(t->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")));
        else if (auto* c = qobject_cast<QComboBox*>(w))
            out = FromQt(c->currentText());
        else
            out = FromQt(w->windowTitle());
    });
    return CString(out);
}

// Copies at most maxCount - 1 characters and always terminates: "Hello" with maxCount 4 gives
// "Hel" and returns 3. A null buffer or a count of zero or less writes nothing and returns 0.
int CWnd::GetWindowText(LPSTR buffer, int maxCount) const
{
    CString s = GetWindowText();
    if (!buffer || maxCount <= 0) return 0;
    int n = std::min(s.GetLength(), maxCount - 1);
    std::copy_n(s.GetString(), n, buffer);
    buffer[n] = '\0';
    return n;
}

void CWnd::SetDlgItemText(int id, LPCSTR text)
{
    if (CWnd* c = GetDlgItem(id)) c->SetWindowText(text);
}

// A missing control gives empty text and 0.
int CWnd::GetDlgItemText(int id, CString& text) const
{
    CWnd* c = GetDlgItem(id);
    text = c ? c->GetWindowText() : CString();
    return text.GetLength();
}

void CWnd::SetFont(LPCSTR face, int pointSize)
{
    QString f = ToQt(face);
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        QFont font(f);
        font.setPointSize(pointSize);
        m_impl->widget->setFont(font);
    });
}

// Width and line spacing are rounded up, so a width of 41.2 pixels gives 42; without a widget the
// size stays 0 x 0.
SIZE CWnd::GetTextExtent(LPCSTR text) const
{
    SIZE size{0, 0};
    const QString s = ToQt(text);
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        const QFontMetricsF metrics(m_impl->widget->font());
        size.cx = static_cast<LONG>(std::ceil(metrics.horizontalAdvance(s)));
        size.cy = static_cast<LONG>(std::ceil(metrics.lineSpacing()));
    });
    return size;
}

void CWnd::SetFocus()
{
    RunOnWindowThread([&] {
        if (m_impl && m_impl->widget) m_impl->widget->setFocus();
    });
}

// Top-level windows report their frame, decorations included; a child reports its own size at its
// global position. right and bottom are left + width and top + height.
void CWnd::GetWindowRect(LPRECT rect) const
{
    RunOnWindowThread([&] {
        *rect = RECT{0, 0, 0, 0};
        if (!m_impl || !m_impl->widget) return;
        QWidget* w = m_impl->widget;
        QRect r = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    });
}

// Measures the client widget, not the whole window, so a menu bar or status bar is not counted.
void CWnd::GetClientRect(LPRECT rect) const
{
    RunOnWindowThread([&] {
        *rect = RECT{0, 0, 0, 0};
        if (!m_impl || !m_impl->client) return;
        *rect = RECT{0, 0, m_impl->client->width(), m_impl->client->height()};
    });
}

// Subtracts the client's global origin: with the client at (100, 50), a screen left edge of 130
// becomes 30.
void CWnd::ScreenToClient(LPRECT rect) const
{
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->client) return;
        QPoint o = m_impl->client->mapToGlobal(QPoint(0, 0));
        rect->left -= o.x();
        rect->right -= o.x();
        rect->top -= o.y();
        rect->bottom -= o.y();
    });
}

void CWnd::ClientToScreen(LPRECT rect) const
{
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->client) return;
        QPoint o = m_impl->client->mapToGlobal(QPoint(0, 0));
        rect->left += o.x();
        rect->right += o.x();
        rect->top += o.y();
        rect->bottom += o.y();
    });
}

// A child's geometry is set as given, relative to its parent. For a top-level window the size is
// the outer size, so the decorations are taken off: a frame 820 x 640 around 800 x 600 turns a
// request for 1000 x 700 into 980 x 660, with at least 1 x 1. The repaint flag is ignored.
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL)
{
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        QWidget* w = m_impl->widget;
        if (!w->isWindow()) {
            w->setGeometry(x, y, width, height);
            return;
        }
        // Outer size given: take off what the decorations add.
        QRect outer = w->frameGeometry();
        int dw = outer.width() - w->width();
        int dh = outer.height() - w->height();
        w->move(x, y);
        QSize size(std::max(1, width - dw), std::max(1, height - dh));
        QWidget* client = m_impl->client;
        if (m_impl->isDialog && client && client->minimumSize() == client->maximumSize()) {
            // A dialog is as large as its client area, which is fixed: the client takes the
            // new size, less what the dialog has around it (its menu bar).
            const QSize around = w->size() - client->size();
            // The client is fixed, so it is resized first and the dialog then shrinks or grows
            // around it.
            client->setFixedSize((size - around).expandedTo(QSize(1, 1)));
            w->adjustSize();
        } else if (!(m_impl->style & WS_THICKFRAME) && m_impl->isFrame)
            w->setFixedSize(size);
        else
            w->resize(size);
    });
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint)
{
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

// Both widgets are updated because the client paints the background and the GetDC overlay.
void CWnd::Invalidate(BOOL)
{
    RunOnWindowThread([&] {
        if (m_impl && m_impl->widget) m_impl->widget->update();
        if (m_impl && m_impl->client) m_impl->client->update();
    });
}

void CWnd::UpdateWindow()
{
    RunOnWindowThread([&] {
        if (m_impl && m_impl->widget) m_impl->widget->repaint();
    });
}

// The visible and disabled bits come from the widget's current state, not from the stored style,
// so changing them with ModifyStyle neither shows nor enables anything.
DWORD CWnd::GetStyle() const
{
    DWORD style = 0;
    RunOnWindowThread([&] {
        if (!m_impl) return;
        style = m_impl->style & ~(WS_VISIBLE | WS_DISABLED);
        if (m_impl->widget && !m_impl->widget->isHidden()) style |= WS_VISIBLE;
        if (m_impl->widget && !m_impl->widget->isEnabled()) style |= WS_DISABLED;
    });
    return style;
}

// Changes only the stored style bits, never the widget, and always reports success.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add)
{
    RunOnWindowThread([&] {
        if (m_impl) m_impl->style = (m_impl->style & ~remove) | add;
    });
    return TRUE;
}

// Reusing an id restarts that timer with the new interval instead of adding a second one. The
// interval goes through platform::ScaledMsToReal and is at least 1 ms. The timer is a child of the
// widget, and each timeout delivers WM_TIMER with the id. Without a widget no timer is made, yet
// the id is still returned.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT ms, void*)
{
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        QPointer<QTimer>& timer = m_impl->timers[id];
        if (!timer) {
            timer = new QTimer(m_impl->widget);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [this, id] { Deliver(this, WM_TIMER, id, 0); });
        }
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(platform::ScaledMsToReal(ms));
        timer->start(std::max<int>(1, static_cast<int>(real.count())));
    });
    return id;
}

// Returns FALSE for an id with no timer; the QTimer is deleted only while the GUI runs.
BOOL CWnd::KillTimer(UINT_PTR id)
{
    BOOL found = FALSE;
    RunOnWindowThread([&] {
        if (!m_impl) return;
        auto it = m_impl->timers.find(id);
        if (it == m_impl->timers.end()) return;
        if (GuiRunning()) delete it->second.data();
        m_impl->timers.erase(it);
        found = TRUE;
    });
    return found;
}

// Without a handle, SendMessage calls WindowProc directly, while PostMessage cannot queue and
// fails.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return m_hWnd ? ::SendMessage(m_hWnd, message, wParam, lParam) : WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return m_hWnd ? ::PostMessage(m_hWnd, message, wParam, lParam) : FALSE;
}

CMenu* CWnd::GetMenu() const { return m_impl && m_impl->menu ? CMenu::FromHandle(m_impl->menu.get()) : nullptr; }

// The old menu's change hook is removed so it no longer rebuilds this window's bar; changes to the
// new menu rebuild it, and null removes the menu bar.
BOOL CWnd::SetMenu(CMenu* menu)
{
    RunOnWindowThread([&] {
        if (!m_impl) return;
        if (m_impl->menu) m_impl->menu->onChange = nullptr;
        m_impl->menu = menu ? SharedMenu(menu->m_hMenu) : nullptr;
        if (m_impl->menu) m_impl->menu->onChange = [this] { RebuildMenuBar(this); };
        RebuildMenuBar(this);
    });
    return TRUE;
}

void CWnd::DrawMenuBar()
{
    RunOnWindowThread([&] { RebuildMenuBar(this); });
}

// Built on first use and kept for the object's lifetime; the argument is ignored.
CMenu* CWnd::GetSystemMenu(BOOL)
{
    if (!m_systemMenu) {
        m_systemMenu = std::make_unique<CMenu>();
        m_systemMenu->CreatePopupMenu();
        m_systemMenu->AppendMenu(MF_STRING, SC_RESTORE, "&Restore");
        m_systemMenu->AppendMenu(MF_STRING, SC_MOVE, "&Move");
        m_systemMenu->AppendMenu(MF_STRING, SC_SIZE, "&Size");
        m_systemMenu->AppendMenu(MF_STRING, SC_MINIMIZE, "Mi&nimize");
        m_systemMenu->AppendMenu(MF_STRING, SC_MAXIMIZE, "Ma&ximize");
        m_systemMenu->AppendMenu(MF_SEPARATOR);
        m_systemMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close");
    }
    return m_systemMenu.get();
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type)
{
    // A null caption shows as "Error".
    return ShowMessageBox(text, caption ? caption : "Error", type);
}

// Only scroll-area widgets have a position; any other widget gives 0. SB_VERT picks the vertical
// bar, and every other value the horizontal one.
int CWnd::GetScrollPos(int bar) const
{
    int v = 0;
    RunOnWindowThread([&] {
        auto* area = m_impl ? qobject_cast<QAbstractScrollArea*>(m_impl->widget.data()) : nullptr;
        if (area) v = (bar == SB_VERT ? area->verticalScrollBar() : area->horizontalScrollBar())->value();
    });
    return v;
}

int CWnd::GetScrollLimit(int bar) const
{
    int v = 0;
    RunOnWindowThread([&] {
        auto* area = m_impl ? qobject_cast<QAbstractScrollArea*>(m_impl->widget.data()) : nullptr;
        if (area) v = (bar == SB_VERT ? area->verticalScrollBar() : area->horizontalScrollBar())->maximum();
    });
    return v;
}

// The overlay is resized to the client, keeping earlier drawings at the top-left. The caller must
// hand the DC back to ReleaseDC, which deletes it as a LayerDc.
CDC* CWnd::GetDC()
{
    if (!IsGuiThread() && GuiRunning()) return nullptr;  // drawing belongs to the window thread
    if (!m_impl || !m_impl->client) return nullptr;
    QSize size = m_impl->client->size();
    if (m_impl->overlay.size() != size) {
        QImage fresh(size, QImage::Format_ARGB32_Premultiplied);
        fresh.fill(Qt::transparent);
        if (!m_impl->overlay.isNull()) {
            QPainter p(&fresh);
            p.drawImage(0, 0, m_impl->overlay);
        }
        m_impl->overlay = fresh;
    }
    return new LayerDc(&m_impl->overlay);
}

int CWnd::ReleaseDC(CDC* dc)
{
    if (!dc) return 0;
    // Deleting the DC ends its painter before the update, so the client repaints with everything
    // drawn.
    delete static_cast<LayerDc*>(dc);
    if (m_impl && m_impl->client) m_impl->client->update();
    return 1;
}

// This object takes over the control's shared state and its handle, so the control's messages
// reach it. The original control loses its handle and is no longer the handler, so its destructor
// neither releases the handle nor deletes the widget. Fails for a null parent, a missing control,
// or this object itself.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    CWnd* control = parent ? parent->GetDlgItem(static_cast<int>(id)) : nullptr;
    if (!control || control == this) return FALSE;
    m_impl = control->m_impl;
    m_impl->handler = this;
    m_hWnd = control->m_hWnd;
    {
        std::lock_guard lock(g_handlesMutex);
        Handles()[m_hWnd] = this;
    }
    control->m_hWnd = nullptr;  // the handle now names this object
    parent->Impl()->controls[id] = this;
    return TRUE;
}

// The widget is deleted later by the event loop, while the handle is released at once. No
// WM_DESTROY is sent from here.
BOOL CWnd::DestroyWindow()
{
    RunOnWindowThread([&] {
        if (!m_impl) return;
        for (auto& [id, timer] : m_impl->timers) delete timer.data();
        m_impl->timers.clear();
        if (m_impl->widget) m_impl->widget->deleteLater();
    });
    ReleaseHandle(this);
    return TRUE;
}

void CWnd::OnDestroy() {}

// Unpacks each message's parameters for its handler; unknown messages return 0. WM_DRAWITEM and
// WM_MOVING always report TRUE.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        return OnCommand(wParam, lParam);
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_SHOWWINDOW:
        OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
        return 0;
    case WM_ERASEBKGND:
        return OnEraseBkgnd(reinterpret_cast<CDC*>(wParam));
    case WM_CTLCOLOR: {
        auto* args = reinterpret_cast<std::pair<CDC*, CWnd*>*>(lParam);
        return reinterpret_cast<LRESULT>(OnCtlColor(args->first, args->second, static_cast<UINT>(wParam)));
    }
    case WM_DRAWITEM:
        OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        return TRUE;
    case WM_MOVING:
        OnMoving(static_cast<UINT>(wParam), reinterpret_cast<LPRECT>(lParam));
        return TRUE;
    case WM_DEVICECHANGE:
        return OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam));
    case WM_VSCROLL:
        OnVScroll(LOWORD_OF(wParam), HIWORD_OF(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
        return 0;
    default:
        return 0;
    }
}

// The defaults below do nothing. OnEraseBkgnd returns FALSE, so the client fills its background
// itself, and OnDeviceChange returns TRUE.
BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnShowWindow(BOOL, UINT) {}
BOOL CWnd::OnEraseBkgnd(CDC*) { return FALSE; }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return nullptr; }
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT) {}
void CWnd::OnMoving(UINT, LPRECT) {}
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return TRUE; }
void CWnd::OnVScroll(UINT, UINT, CWnd*) {}

// These handle-based forms fail with FALSE for a handle with no registered CWnd.
BOOL SetParent(HWND child, HWND parent)
{
    CWnd* c = CWnd::FromHandle(child);
    if (!c) return FALSE;
    c->SetParent(CWnd::FromHandle(parent));
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int command)
{
    CWnd* w = CWnd::FromHandle(hwnd);
    return w ? w->ShowWindow(command) : FALSE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    CWnd* w = CWnd::FromHandle(hwnd);
    if (!w) return FALSE;
    w->GetWindowRect(rect);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    CWnd* w = CWnd::FromHandle(hwnd);
    if (!w) return FALSE;
    w->GetClientRect(rect);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    CWnd* w = CWnd::FromHandle(hwnd);
    if (!w) return FALSE;
    w->MoveWindow(x, y, width, height, repaint);
    return TRUE;
}

// Only the two scroll-bar sizes are known, taken from a scroll bar's size hint; every other index
// gives 0. The measuring widget is built on the GUI thread.
int GetSystemMetrics(int index)
{
    int pixels = 0;
    platform::ui::RunOnGuiThread([&] {
        if (index != SM_CXVSCROLL && index != SM_CYHSCROLL) return;
        // What a scroll area gives its bar.
        QScrollBar bar(index == SM_CXVSCROLL ? Qt::Vertical : Qt::Horizontal);
        pixels = index == SM_CXVSCROLL ? bar.sizeHint().width() : bar.sizeHint().height();
    });
    return pixels;
}
