// Static text.
#include <QLabel>

#include "platform/ui/controls_internal.h"

namespace platform::ui {

QWidget* MakeStaticWidget(QWidget* host, const QString& caption, DWORD style)
{
    auto* l = new QLabel(caption, host);
    l->setAlignment(((style & SS_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    l->setWordWrap(true);
    return l;
}

}  // namespace platform::ui

using namespace platform::ui;

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::Static, id, text, style, ToQRect(rect), this) != nullptr; });
    return ok;
}
