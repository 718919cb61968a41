// Dialogs from registered templates.
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMenuBar>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/qt_bridge.h"

namespace platform::ui {
namespace {
std::vector<CDialog*>& ModalStack()
{
    static std::vector<CDialog*> stack;
    return stack;
}

// Enter and Escape become the dialog's OK and Cancel commands, and the close box its Cancel;
// what they do is the dialog's own business (a panel may ignore them).
class DialogWidget : public QDialog {
public:
    DialogWidget(QWidget* parent, CWnd* owner, std::weak_ptr<WindowImpl> impl)
        : QDialog(parent), m_owner(owner), m_impl(std::move(impl))
    {
    }
    // Its handler hears of the window's end first, as a window hears of its own destruction,
    // while its handle and controls are still there: what it stops then (workers that send to
    // it) has stopped before the handle goes. A dialog destroyed with its parent (a panel inside
    // the frame) then loses its handle as a destroyed window does: what is sent to it afterwards
    // fails at once instead of waiting for a message loop that no longer runs.
    ~DialogWidget() override
    {
        const auto impl = m_impl.lock();
        if (!impl || !impl->handler) return;
        CWnd* handler = impl->handler;
        handler->WindowProc(WM_DESTROY, 0, 0);
        if (impl->handler == handler && impl->widget.data() == this) ReleaseHandle(handler);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Command(IDOK);
            return;
        case Qt::Key_Escape:
            Command(IDCANCEL);
            return;
        default:
            QDialog::keyPressEvent(event);
        }
    }
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        Command(IDCANCEL);
    }
    void reject() override { Command(IDCANCEL); }
    void moveEvent(QMoveEvent* event) override
    {
        QDialog::moveEvent(event);
        if (!isWindow() || m_moving) return;
        QRect r = frameGeometry();
        RECT proposed{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        RECT asked = proposed;
        Deliver(m_owner, WM_MOVING, 0, reinterpret_cast<LPARAM>(&asked));
        if (asked.left != proposed.left || asked.top != proposed.top) {
            m_moving = true;
            move(asked.left, asked.top);
            m_moving = false;
        }
    }

private:
    void Command(int id) { Deliver(m_owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0); }
    CWnd* m_owner;
    std::weak_ptr<WindowImpl> m_impl;
    bool m_moving = false;
};
}  // namespace

CDialog* ActiveModalDialog() { return ModalStack().empty() ? nullptr : ModalStack().back(); }
void RegisterModal(CDialog* dlg) { ModalStack().push_back(dlg); }
void UnregisterModal(CDialog* dlg) { std::erase(ModalStack(), dlg); }

QFont DialogFont()
{
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    return f;
}

}  // namespace platform::ui

using namespace platform::ui;

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() { UnregisterModal(this); }

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    if (templateId) m_nIDTemplate = templateId;
    BOOL ok = FALSE;
    RunOnWindowThread([&] { ok = Build(false, parent); });
    return ok;
}

BOOL CDialog::Build(bool modal, CWnd* parent)
{
    const DialogTemplate* t = FindDialogTemplate(m_nIDTemplate);
    if (!t || !GuiRunning()) return FALSE;
    auto impl = std::make_shared<WindowImpl>();
    impl->handler = this;
    impl->isDialog = true;
    impl->id = t->id;
    impl->style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    QWidget* parentWidget = modal && parent && parent->Impl() ? parent->Impl()->widget.data() : nullptr;
    if (parentWidget) parentWidget = parentWidget->window();
    // A modeless dialog re-parented into a frame goes with the frame's widgets, not through
    // DestroyWindow: its widget tells the handler then (see ~DialogWidget).
    auto* w = new DialogWidget(parentWidget, this, impl);
    w->setWindowTitle(ToQt(t->caption));
    w->setFont(DialogFont());
    w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* client = new ClientWidget(w, this);
    client->setFixedSize(DluToPixelsX(t->cx), DluToPixelsY(t->cy));
    client->setAutoFillBackground(false);
    layout->addWidget(client);
    impl->widget = w;
    impl->client = client;
    AttachImpl(impl, true);
    if (t->menuId) {
        auto* bar = new QMenuBar(w);
        layout->setMenuBar(bar);
        impl->menuBar = bar;
        impl->menu = MakeMenuFromTemplate(t->menuId);
        if (impl->menu) impl->menu->onChange = [this] { RebuildMenuBar(this); };
        RebuildMenuBar(this);
    }
    for (const DialogControl& c : t->controls) {
        QRect r(DluToPixelsX(c.x), DluToPixelsY(c.y), DluToPixelsX(c.cx), DluToPixelsY(c.cy));
        CreateControl(this, c.kind, c.id, c.caption, c.style, r, nullptr);
    }
    w->adjustSize();
    Deliver(this, WM_INITDIALOG, 0, 0);
    for (CWnd* child : std::vector<CWnd*>(impl->children)) ApplyControlColours(child);
    return TRUE;
}

INT_PTR CDialog::DoModal()
{
    INT_PTR result = -1;
    RunOnWindowThread([&] {
        if (!Build(true, m_pParentWnd)) return;
        auto* w = static_cast<QDialog*>(m_impl->widget.data());
        w->setWindowModality(Qt::ApplicationModal);
        RegisterModal(this);
        result = w->exec();
        UnregisterModal(this);
        for (auto& [id, timer] : m_impl->timers) delete timer.data();
        m_impl->timers.clear();
        delete m_impl->widget.data();
        m_impl->children.clear();
        m_impl->controls.clear();
        m_impl->ownedControls.clear();
    });
    return result;
}

void CDialog::EndDialog(int result)
{
    RunOnWindowThread([&] {
        if (!m_impl || !m_impl->widget) return;
        auto* w = static_cast<QDialog*>(m_impl->widget.data());
        const auto& modal = ModalStack();
        // A modal dialog's loop ends with the result; a modeless one is only hidden.
        if (std::find(modal.begin(), modal.end(), this) != modal.end())
            w->done(result);
        else
            w->hide();
    });
}

BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM)
{
    switch (LOWORD_OF(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}
