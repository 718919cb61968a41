// The standard controls over toolkit widgets: what every kind shares. Each kind's own widget and
// class live in controls_<kind>.cpp.
#include "platform/ui/app.h"
#include "platform/ui/controls_internal.h"

namespace platform::ui {
namespace {

// The widget gets only a weak pointer to the WindowImpl, so its signal handlers never keep the
// window state alive. A kind outside the switch gets a bare QWidget.
QWidget* MakeWidget(ControlKind kind, QWidget* host, const std::shared_ptr<WindowImpl>& impl, const QString& caption,
                    DWORD style)
{
    std::weak_ptr<WindowImpl> weak = impl;
    switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox:
        return MakeButtonWidget(kind, host, weak, caption);
    case ControlKind::Static:
        return MakeStaticWidget(host, caption, style);
    case ControlKind::Edit:
        return MakeEditWidget(host, weak, caption, style);
    case ControlKind::ComboBox:
        return MakeComboWidget(host, weak);
    case ControlKind::ListView:
        return MakeListWidget(host);
    case ControlKind::Progress:
        return MakeProgressWidget(host);
    case ControlKind::ScrollBar:
        return MakeScrollBarWidget(host, weak);
    case ControlKind::RichEdit:
        return MakeRichEditWidget(host, style);
    }
    return new QWidget(host);
}

// The four button kinds share CButton, told apart later by style; an unknown kind falls back to a
// plain CWnd.
CWnd* NewControlObject(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox:
        return new CButton;
    case ControlKind::Static:
        return new CStatic;
    case ControlKind::Edit:
        return new CEdit;
    case ControlKind::ComboBox:
        return new CComboBox;
    case ControlKind::ListView:
        return new CListCtrl;
    case ControlKind::Progress:
        return new CProgressCtrl;
    case ControlKind::RichEdit:
        return new CRichEditCtrl;
    case ControlKind::ScrollBar:
        return new CScrollBar;
    }
    return new CWnd;
}

// The category passed as WM_CTLCOLOR's wParam. Buttons, group boxes, progress bars and scroll bars
// all fall to CTLCOLOR_BTN.
UINT ColourKind(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Edit:
    case ControlKind::RichEdit:
    case ControlKind::ComboBox:
        return CTLCOLOR_EDIT;
    case ControlKind::ListView:
        return CTLCOLOR_LISTBOX;
    case ControlKind::Static:
        return CTLCOLOR_STATIC;
    default:
        return CTLCOLOR_BTN;
    }
}

}  // namespace

// Does nothing once the control's state is gone or it has no parent. Example: id 1001 and
// BN_CLICKED become MAKEWPARAM(1001, BN_CLICKED), with the control's handle in lParam.
void NotifyParent(const std::weak_ptr<WindowImpl>& weak, UINT code)
{
    auto impl = weak.lock();
    if (!impl || !impl->parent) return;
    Deliver(impl->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(impl->id), static_cast<WORD>(code)),
            reinterpret_cast<LPARAM>(impl->handler ? impl->handler->m_hWnd : nullptr));
}

// Needs a parent whose impl has a client widget, else returns null. A null object makes a new one
// that the parent owns through ownedControls; a given object stays the caller's.
CWnd* CreateControl(CWnd* parent, ControlKind kind, UINT id, const char* caption, DWORD style, const QRect& rect,
                    CWnd* object)
{
    WindowImpl* pimpl = parent ? parent->Impl() : nullptr;
    if (!pimpl || !pimpl->client) return nullptr;
    CWnd* wnd = object;
    if (!wnd) {
        wnd = NewControlObject(kind);
        pimpl->ownedControls.emplace_back(wnd);
    }
    auto impl = std::make_shared<WindowImpl>();
    impl->handler = wnd;
    impl->parent = parent;
    impl->id = id;
    impl->kind = kind;
    impl->style = style;
    // A weak self-reference, so code holding only the raw impl, such as RecreateButton, can hand
    // out a shared pointer to it later.
    impl->self = impl;
    if (auto* pc = parent->Impl()) impl->parentImpl = pc->self;
    QWidget* w = MakeWidget(kind, pimpl->client, impl, ToQt(caption), style);
    w->setGeometry(rect);
    w->setVisible((style & WS_VISIBLE) != 0);
    w->setEnabled((style & WS_DISABLED) == 0);
    impl->widget = w;
    impl->client = w;
    wnd->AttachImpl(impl, true);
    // With duplicate ids the first control keeps the id lookup; later ones are reachable only
    // through children.
    if (!pimpl->controls.count(id)) pimpl->controls[id] = wnd;
    pimpl->children.push_back(wnd);
    return wnd;
}

// Asks the parent through WM_CTLCOLOR with a painterless CDC that the handler fills with a text
// colour. A null brush leaves the palette untouched. Progress bars are skipped.
void ApplyControlColours(CWnd* control)
{
    WindowImpl* impl = control ? control->Impl() : nullptr;
    if (!impl || !impl->widget || !impl->parent || impl->kind == ControlKind::Progress) return;
    CDC dc(nullptr);
    std::pair<CDC*, CWnd*> args{&dc, control};
    auto brush = reinterpret_cast<HBRUSH>(Deliver(impl->parent, WM_CTLCOLOR, ColourKind(impl->kind), reinterpret_cast<LPARAM>(&args)));
    if (!brush) return;
    QWidget* w = impl->widget;
    QPalette pal = w->palette();
    QColor text = ToQColor(dc.GetTextColor());
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::ButtonText, text);
    // A check box's or radio button's mark is drawn in the text colour; the control colour is for
    // its caption only, so a ticked box in a light caption colour still looks enabled, as the
    // system draws its marks whatever colour the caption has.
    if (impl->kind != ControlKind::CheckBox && impl->kind != ControlKind::RadioButton) pal.setColor(QPalette::Text, text);
    // A hollow brush keeps the toolkit's background; any other brush colours the Base role.
    if (!brush->hollow) pal.setColor(QPalette::Base, ToQColor(brush->color));
    w->setPalette(pal);
}

}  // namespace platform::ui
