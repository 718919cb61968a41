// Frame windows and the status bar.
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/menu.h"
#include "platform/ui/qt_bridge.h"

using namespace platform::ui;

namespace {
// The top-level toolkit window of a CFrameWnd: when it is closed, the owning CWnd is sent WM_CLOSE
// before the toolkit's own close handling runs.
class FrameWidget : public QMainWindow {
public:
    explicit FrameWidget(CWnd* owner) : m_owner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        Deliver(m_owner, WM_CLOSE, 0, 0);
        QMainWindow::closeEvent(event);
    }

private:
    CWnd* m_owner;
};

// GetMenuState answers MF_ERROR for an id it cannot find anywhere in the tree, so a null menu or a
// missing command both count as absent.
bool HasCommand(CMenu* menu, UINT id) { return menu && menu->GetMenuState(id, MF_BYCOMMAND) != MF_ERROR; }
}  // namespace

// The default accepts the proposed CREATESTRUCT unchanged; returning FALSE stops LoadFrame before
// any widget exists.
BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

// The default reports success; returning -1 makes LoadFrame delete the new widget and fail.
int CFrameWnd::OnCreate(CREATESTRUCT*) { return 0; }

// Everything runs on the window thread, and ok stays FALSE unless every step below succeeds; the
// parent argument is not read. The proposed frame is 640 by 480 at the origin, captioned with the
// application name, or an empty caption when there is no application object.
BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd*)
{
    BOOL ok = FALSE;
    RunOnWindowThread([&] {
        if (!GuiRunning()) return;
        CREATESTRUCT cs{style, 0, 0, 640, 480, nullptr, CString(AfxGetApp() ? AfxGetApp()->m_pszAppName : "")};
        CMenu loaded;
        // keep holds the loaded tree because Detach drops the local CMenu's ownership; without
        // keep the tree would be freed here and cs.hMenu would no longer resolve. A failed load
        // leaves hMenu null.
        auto keep = loaded.LoadMenu(resourceId) ? SharedMenu(loaded.m_hMenu) : nullptr;
        cs.hMenu = keep.get();
        loaded.Detach();
        if (!PreCreateWindow(cs)) return;
        auto impl = std::make_shared<WindowImpl>();
        impl->handler = this;
        impl->isFrame = true;
        impl->style = cs.style;
        auto* w = new FrameWidget(this);
        w->setWindowTitle(ToQt(cs.lpszName.str()));
        auto* client = new ClientWidget(w, this);
        w->setCentralWidget(client);
        impl->widget = w;
        impl->client = client;
        AttachImpl(impl, true);
        // The handle is resolved again because PreCreateWindow may have replaced it. Any change
        // anywhere under the root calls its onChange, which redraws the menu bar.
        if (cs.hMenu) {
            impl->menuBar = w->menuBar();
            impl->menu = SharedMenu(cs.hMenu);
            if (impl->menu) impl->menu->onChange = [this] { RebuildMenuBar(this); };
            RebuildMenuBar(this);
        }
        w->move(cs.x, cs.y);
        w->resize(cs.cx, cs.cy);
        if (OnCreate(&cs) == -1) {
            delete w;
            return;
        }
        // What the user may do with the frame follows its style and its system menu.
        CMenu* sys = GetSystemMenu(FALSE);
        // Resizing and maximizing need both the style bit and the matching system-menu command;
        // for example, a WS_THICKFRAME frame whose system menu lacks SC_SIZE becomes fixed-size.
        bool sizable = (impl->style & WS_THICKFRAME) && HasCommand(sys, SC_SIZE);
        bool maximizable = (impl->style & WS_MAXIMIZEBOX) && HasCommand(sys, SC_MAXIMIZE);
        // Title, system menu and close button are always present; the minimize button depends only
        // on WS_MINIMIZEBOX.
        Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowCloseButtonHint;
        if (impl->style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
        if (maximizable) flags |= Qt::WindowMaximizeButtonHint;
        w->setWindowFlags(flags);
        // Clearing WS_THICKFRAME here lets SetClientSize keep pinning the frame's size after later
        // changes.
        if (!sizable) {
            impl->style &= ~WS_THICKFRAME;
            w->setFixedSize(w->size());
        }
        ok = TRUE;
    });
    return ok;
}

// The text is converted before the hop to the window thread. Nothing is shown until
// CStatusBar::Create has recorded a bar in this frame's impl.
void CFrameWnd::SetMessageText(LPCSTR text)
{
    QString s = ToQt(text);
    RunOnWindowThread([&] {
        if (m_impl && m_impl->statusBar) m_impl->statusBar->showMessage(s);
    });
}

// Fixes the client widget at the requested size and fits the frame around it, menu bar and status
// bar included. The frame's limits are lifted first so adjustSize can grow or shrink it; a frame
// without WS_THICKFRAME is then pinned at its new size hint.
void CFrameWnd::SetClientSize(int width, int height)
{
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget || !m_impl->client) return;
        QWidget* w = m_impl->widget;
        m_impl->client->setFixedSize(width, height);
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->adjustSize();
        if (!(m_impl->style & WS_THICKFRAME)) w->setFixedSize(w->sizeHint());
    });
}

// Succeeds only when the parent's widget is a main window. The bar becomes that window's status
// bar and is stored in the parent's impl, which is where SetMessageText looks.
BOOL CStatusBar::Create(CWnd* parent)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] {
        auto* frame = parent->Impl() ? qobject_cast<QMainWindow*>(parent->Impl()->widget.data()) : nullptr;
        if (!frame) return;
        auto impl = std::make_shared<WindowImpl>();
        impl->handler = this;
        impl->parent = parent;
        auto* bar = new QStatusBar(frame);
        frame->setStatusBar(bar);
        bar->setSizeGripEnabled(false);
        impl->widget = bar;
        impl->client = bar;
        parent->Impl()->statusBar = bar;
        AttachImpl(impl, true);
        ok = TRUE;
    });
    return ok;
}

// Panes are named pane0, pane1 and so on in the order of ids; GetPaneText and SetPaneText find
// them by those names. An ID_SEPARATOR pane starts as "Ready" and stretches, and every other id
// becomes a fixed-width permanent pane. Null ids or a count of zero or less fail and leave m_ids
// unchanged.
BOOL CStatusBar::SetIndicators(const UINT* ids, int count)
{
    BOOL ok = FALSE;
    RunOnWindowThread([&] {
        auto* bar = m_impl ? qobject_cast<QStatusBar*>(m_impl->widget.data()) : nullptr;
        if (!bar || !ids || count <= 0) return;
        m_ids.assign(ids, ids + count);
        for (int i = 0; i < count; ++i) {
            auto* pane = new QLabel(bar);
            pane->setObjectName(QStringLiteral("pane%1").arg(i));
            pane->setFrameShape(QFrame::Panel);
            pane->setFrameShadow(QFrame::Sunken);
            if (ids[i] == ID_SEPARATOR) {
                pane->setText(QStringLiteral("Ready"));
                bar->addWidget(pane, 1);
            } else {
                // Lock indicators show their text only while the key is on; the platform cannot
                // read lock-key state, so they stay blank at their usual width.
                pane->setMinimumWidth(ids[i] == ID_INDICATOR_SCRL ? 36 : 32);
                bar->addPermanentWidget(pane);
            }
        }
        ok = TRUE;
    });
    return ok;
}

// An index with no pane yields an empty string.
CString CStatusBar::GetPaneText(int index) const
{
    std::string s;
    RunOnWindowThread([&] {
        auto* bar = m_impl ? qobject_cast<QStatusBar*>(m_impl->widget.data()) : nullptr;
        if (auto* pane = bar ? bar->findChild<QLabel*>(QStringLiteral("pane%1").arg(index)) : nullptr) s = FromQt(pane->text());
    });
    return CString(s);
}

// An index with no pane is silently skipped.
void CStatusBar::SetPaneText(int index, LPCSTR text)
{
    QString t = ToQt(text);
    RunOnWindowThread([&] {
        auto* bar = m_impl ? qobject_cast<QStatusBar*>(m_impl->widget.data()) : nullptr;
        if (auto* pane = bar ? bar->findChild<QLabel*>(QStringLiteral("pane%1").arg(index)) : nullptr) pane->setText(t);
    });
}
