// Push buttons, check boxes, radio buttons and group boxes: all CButton, told apart by style.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "platform/ui/controls_internal.h"

namespace platform::ui {
namespace {

// Push buttons; owner-drawn ones ask their parent to draw them.
class ButtonWidget : public QPushButton {
public:
    // Holds the state weakly, so a button outliving its window falls back to ordinary painting.
    ButtonWidget(const QString& text, QWidget* parent, std::weak_ptr<WindowImpl> impl)
        : QPushButton(text, parent), m_impl(std::move(impl))
    {
    }

protected:
    // Owner drawing happens only when the style's type bits are BS_OWNERDRAW and a parent exists.
    // The parent then gets WM_DRAWITEM with a CDC bridged to this paint event's painter, covering
    // the whole button from 0,0.
    void paintEvent(QPaintEvent* event) override
    {
        auto impl = m_impl.lock();
        if (!impl || (impl->style & BS_TYPEMASK) != BS_OWNERDRAW || !impl->parent) {
            QPushButton::paintEvent(event);
            return;
        }
        QPainter p(this);
        Painter bridge{p};
        CDC dc(&bridge);
        // Example: pressed, focused and enabled gives ODS_SELECTED | ODS_FOCUS. Disabled adds
        // ODS_DISABLED.
        UINT state = (isDown() ? ODS_SELECTED : 0) | (hasFocus() ? ODS_FOCUS : 0) | (isEnabled() ? 0 : ODS_DISABLED);
        DRAWITEMSTRUCT item{ODT_BUTTON, impl->id, 0, ODA_DRAWENTIRE, state,
                            impl->handler ? impl->handler->m_hWnd : nullptr, &dc, RECT{0, 0, width(), height()}, 0};
        Deliver(impl->parent, WM_DRAWITEM, impl->id, reinterpret_cast<LPARAM>(&item));
    }

private:
    std::weak_ptr<WindowImpl> m_impl;
};

}  // namespace

// Every clickable kind reports BN_CLICKED to the parent. Group boxes report nothing. Connecting in
// the widget's own context ends the link when the widget is deleted.
QWidget* MakeButtonWidget(ControlKind kind, QWidget* host, const std::weak_ptr<WindowImpl>& weak, const QString& caption)
{
    switch (kind) {
    case ControlKind::CheckBox: {
        auto* b = new QCheckBox(caption, host);
        QObject::connect(b, &QCheckBox::clicked, b, [weak] { NotifyParent(weak, BN_CLICKED); });
        return b;
    }
    case ControlKind::RadioButton: {
        auto* b = new QRadioButton(caption, host);
        // Without this the toolkit would uncheck sibling radio buttons by itself. Here the checked
        // state changes only on click or SetCheck.
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, b, [weak] { NotifyParent(weak, BN_CLICKED); });
        return b;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(caption, host);
    default: {
        auto* b = new ButtonWidget(caption, host, weak);
        // Keeps a focused push button from becoming the dialog's default button for Enter.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, b, [weak] { NotifyParent(weak, BN_CLICKED); });
        return b;
    }
    }
}

// Owner-drawn and plain push styles both map to PushButton. Check and auto-check styles map to
// CheckBox, radio and auto-radio to RadioButton.
ControlKind ButtonKind(UINT style)
{
    switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
        return ControlKind::CheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return ControlKind::RadioButton;
    case BS_GROUPBOX:
        return ControlKind::GroupBox;
    default:
        return ControlKind::PushButton;
    }
}

// Changing a button between push, check and radio kinds puts a new widget in the old one's place.
void RecreateButton(CWnd* wnd, ControlKind kind)
{
    // Text, geometry, font, enabled and hidden state are copied over. isHidden reads the button's
    // own flag, so a button inside a hidden parent keeps its shown setting. The new widget starts
    // with default colours, hence ApplyControlColours at the end.
    WindowImpl* impl = wnd->Impl();
    QWidget* old = impl->widget;
    if (!old) return;
    std::shared_ptr<WindowImpl> shared = impl->self.lock();
    QString text = ToQt(wnd->GetWindowText().str());
    QWidget* w = MakeButtonWidget(kind, old->parentWidget(), shared, text);
    w->setGeometry(old->geometry());
    w->setFont(old->font());
    w->setEnabled(old->isEnabled());
    w->setVisible(!old->isHidden());
    impl->widget = w;
    impl->client = w;
    impl->kind = kind;
    delete old;
    ApplyControlColours(wnd);
}

}  // namespace platform::ui

using namespace platform::ui;

// Builds the control on the parent's window thread with this as the object, so the parent does not
// take ownership; colours are applied only after success.
BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ButtonKind(style), id, caption, style, ToQRect(rect), this) != nullptr; });
    if (ok) ApplyControlColours(this);
    return ok;
}

// Answers BST_UNCHECKED when As finds no button widget.
int CButton::GetCheck() const
{
    int c = BST_UNCHECKED;
    RunOnWindowThread([&] {
        if (auto* b = As<QAbstractButton>(this)) c = b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    });
    return c;
}

void CButton::SetCheck(int check)
{
    RunOnWindowThread([&] {
        if (auto* b = As<QAbstractButton>(this)) {
            // Non-checkable widgets such as push buttons ignore SetCheck.
            if (b->isCheckable()) b->setChecked(check == BST_CHECKED);
        }
    });
}

// Reads the cached style without going to the window thread; 0 before the control is created.
UINT CButton::GetButtonStyle() const { return m_impl ? (m_impl->style & BS_TYPEMASK) : 0; }

void CButton::SetButtonStyle(UINT style, BOOL redraw)
{
    RunOnWindowThread([&] {
        if (!m_impl) return;
        // Only the type bits change; WS_VISIBLE and the other bits keep their old values.
        m_impl->style = (m_impl->style & ~BS_TYPEMASK) | (style & BS_TYPEMASK);
        ControlKind kind = ButtonKind(style);
        // A change within one kind, such as push to owner-drawn, keeps the widget, and the next
        // paint picks up the new style.
        if (kind != m_impl->kind) RecreateButton(this, kind);
        if (redraw && m_impl->widget) m_impl->widget->update();
    });
}
