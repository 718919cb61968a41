// Single-line edit controls.
#include <QLineEdit>

#include "platform/ui/controls_internal.h"

namespace platform::ui {

// ES_PASSWORD hides the typed text and ES_READONLY blocks typing. Only textEdited, which the
// user's typing raises and setText does not, sends EN_CHANGE to the parent.
QWidget* MakeEditWidget(QWidget* host, const std::weak_ptr<WindowImpl>& weak, const QString& caption, DWORD style)
{
    auto* e = new QLineEdit(caption, host);
    if (style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
    e->setReadOnly((style & ES_READONLY) != 0);
    QObject::connect(e, &QLineEdit::textEdited, e, [weak] { NotifyParent(weak, EN_CHANGE); });
    return e;
}

}  // namespace platform::ui

using namespace platform::ui;

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    // Built on the parent's window thread; succeeds only when CreateControl returns a widget.
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::Edit, id, "", style, ToQRect(rect), this) != nullptr; });
    return ok;
}

BOOL CEdit::SetReadOnly(BOOL readOnly)
{
    RunOnWindowThread([&] {
        if (auto* e = As<QLineEdit>(this)) e->setReadOnly(readOnly != FALSE);
    });
    return TRUE;
}

void CEdit::LimitText(int max)
{
    RunOnWindowThread([&] {
        // Zero or a negative limit falls back to 32767 characters.
        if (auto* e = As<QLineEdit>(this)) e->setMaxLength(max > 0 ? max : 32767);
    });
}
