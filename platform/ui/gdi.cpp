// Device-context drawing on the toolkit painter.
#include <QLinearGradient>

#include "platform/ui/qt_bridge.h"

using platform::ui::ToQColor;

namespace {
// RECT holds edges while QRect holds origin and size, so {10,20,50,60} becomes x 10, y 20, 40 wide
// and 40 high.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// Vertex channels are 16-bit, and only the high byte is kept: 0xFF00 becomes 255 and 0x00FF
// becomes 0. Alpha is not used.
QColor FromVertex(const TRIVERTEX& v)
{
    return QColor(v.Red >> 8, v.Green >> 8, v.Blue >> 8);
}
}  // namespace

// WHITE_BRUSH yields the solid white brush, and any other id, HOLLOW_BRUSH included, yields the
// hollow one. Both are static, so the handles remain valid for the whole run.
HBRUSH GetStockObject(int which)
{
    static const BrushInfo hollow{true, 0};
    static const BrushInfo white{false, 0xFFFFFF};
    return which == WHITE_BRUSH ? &white : &hollow;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color)
{
    if (m_painter && rect) m_painter->p.fillRect(ToQRect(*rect), ToQColor(color));
}

// A null or hollow brush paints nothing.
void CDC::FillRect(LPCRECT rect, const CBrush* brush)
{
    if (!brush || brush->GetSafeHandle()->hollow) return;
    FillSolidRect(rect, brush->GetSafeHandle()->color);
}

// Paints a one-pixel ring just inside the rectangle. The top and left lines stop one pixel short,
// so the corner pixels at top right and bottom left belong to the bottomRight colour.
void CDC::Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight)
{
    if (!m_painter || !rect) return;
    const RECT& r = *rect;
    QPainter& p = m_painter->p;
    p.fillRect(QRect(r.left, r.top, r.right - r.left - 1, 1), ToQColor(topLeft));
    p.fillRect(QRect(r.left, r.top, 1, r.bottom - r.top - 1), ToQColor(topLeft));
    p.fillRect(QRect(r.right - 1, r.top, 1, r.bottom - r.top), ToQColor(bottomRight));
    p.fillRect(QRect(r.left, r.bottom - 1, r.right - r.left, 1), ToQColor(bottomRight));
}

// Only BDR_RAISEDOUTER decides between raised and sunken, and the flags argument is not read, so
// all four sides are drawn. The second ring sits one pixel inside the first.
BOOL CDC::DrawEdge(LPRECT rect, UINT edge, UINT)
{
    if (!m_painter || !rect) return FALSE;
    // Two rings, outer then inner, in the classic 3-D colours.
    bool raised = (edge & BDR_RAISEDOUTER) != 0;
    CRect r(*rect);
    if (raised) {
        Draw3dRect(&r, 0xE3E3E3, 0x404040);
        r.DeflateRect(1, 1);
        Draw3dRect(&r, 0xFFFFFF, 0xA0A0A0);
    } else {
        Draw3dRect(&r, 0xA0A0A0, 0xFFFFFF);
        r.DeflateRect(1, 1);
        Draw3dRect(&r, 0x404040, 0xE3E3E3);
    }
    return TRUE;
}

// DT_CENTER takes precedence over DT_RIGHT. Text is top-aligned unless DT_VCENTER is set, and it
// wraps unless DT_SINGLELINE is set. In OPAQUE mode only the area the text covers is filled.
// Returns that area's height, or 0 with no painter or rectangle.
int CDC::DrawText(const CString& text, LPRECT rect, UINT format)
{
    if (!m_painter || !rect) return 0;
    QPainter& p = m_painter->p;
    QRect box = ToQRect(*rect);
    int align = (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    align |= (format & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
    if (!(format & DT_SINGLELINE)) align |= Qt::TextWordWrap;
    QString s = platform::ui::ToQt(text.str());
    QRect used = p.boundingRect(box, align, s);
    if (m_bkMode == OPAQUE) p.fillRect(used, ToQColor(m_bk));
    p.setPen(ToQColor(m_text));
    p.drawText(box, align, s);
    return used.height();
}

// mesh is read as GRADIENT_RECT entries. A vertex index out of range returns FALSE, and rectangles
// before it stay painted.
BOOL CDC::GradientFill(const TRIVERTEX* v, ULONG nVertices, const void* mesh, ULONG nMesh, ULONG mode)
{
    if (!m_painter || !v || !mesh) return FALSE;
    const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
    for (ULONG i = 0; i < nMesh; ++i) {
        if (rects[i].UpperLeft >= nVertices || rects[i].LowerRight >= nVertices) return FALSE;
        const TRIVERTEX& a = v[rects[i].UpperLeft];
        const TRIVERTEX& b = v[rects[i].LowerRight];
        // The rectangle spans both vertices; each edge takes the colour of the vertex lying on it.
        QRect box(QPoint(std::min(a.x, b.x), std::min(a.y, b.y)), QPoint(std::max(a.x, b.x) - 1, std::max(a.y, b.y) - 1));
        // The vertex with the smaller y (vertical) or smaller x (horizontal) colours the start, so
        // the two vertices may be given in either order.
        const TRIVERTEX& first = (mode == GRADIENT_FILL_RECT_V ? a.y <= b.y : a.x <= b.x) ? a : b;
        const TRIVERTEX& second = &first == &a ? b : a;
        QLinearGradient g = mode == GRADIENT_FILL_RECT_V ? QLinearGradient(0, box.top(), 0, box.bottom() + 1)
                                                         : QLinearGradient(box.left(), 0, box.right() + 1, 0);
        g.setColorAt(0, FromVertex(first));
        g.setColorAt(1, FromVertex(second));
        m_painter->p.fillRect(box, g);
    }
    return TRUE;
}
