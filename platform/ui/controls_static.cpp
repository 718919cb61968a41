// Static text, icons and pictures.
#include <QLabel>
#include <QPixmap>

#include "platform/ui/controls_internal.h"
#include "platform/ui/resource.h"

namespace platform::ui {

QWidget* MakeStaticWidget(QWidget* host, const QString& caption, DWORD style)
{
    // Icon and bitmap styles make an image label; every other type makes a wrapped text label.
    const DWORD type = style & SS_TYPEMASK;
    if (type == SS_ICON || type == SS_BITMAP) {
        auto* l = new QLabel(host);
        bool isNumber = false;
        // The caption holds the image's numeric id. A caption that is not a number leaves the
        // label without an image.
        const UINT id = caption.toUInt(&isNumber);
        // A missing image leaves the control empty, as a failed resource load does.
        if (const ImageTemplate* image = isNumber ? FindImageTemplate(id) : nullptr) l->setPixmap(QPixmap(image->xpm));
        return l;
    }
    auto* l = new QLabel(caption, host);
    // SS_CENTER centres the text horizontally; all text is top-aligned.
    l->setAlignment(((style & SS_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    l->setWordWrap(true);
    return l;
}

}  // namespace platform::ui

using namespace platform::ui;

SIZE CStatic::GetImageSize() const
{
    SIZE size{0, 0};
    RunOnWindowThread([&] {
        const auto* l = As<QLabel>(this);
        if (!l) return;
        const QPixmap p = l->pixmap();
        // A text label, or one without an image, reports {0, 0}.
        if (p.isNull()) return;
        size = SIZE{p.width(), p.height()};
    });
    return size;
}

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    // For icon and bitmap styles the text must be the image's id written as a number.
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::Static, id, text, style, ToQRect(rect), this) != nullptr; });
    return ok;
}
