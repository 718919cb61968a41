// Progress bars.
#include <QProgressBar>

#include "platform/ui/controls_internal.h"

namespace platform::ui {

// Starts at 0 in a 0..100 range, with no percentage text.
QWidget* MakeProgressWidget(QWidget* host)
{
    auto* p = new QProgressBar(host);
    p->setRange(0, 100);
    p->setValue(0);
    p->setTextVisible(false);
    return p;
}

}  // namespace platform::ui

using namespace platform::ui;

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::Progress, id, "", style, ToQRect(rect), this) != nullptr; });
    return ok;
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    RunOnWindowThread([&] {
        // A 0..0 range makes the toolkit show a busy bar instead of a position.
        if (auto* p = As<QProgressBar>(this)) p->setRange(lower, upper);
    });
}

int CProgressCtrl::SetPos(int position)
{
    int old = 0;
    RunOnWindowThread([&] {
        if (auto* p = As<QProgressBar>(this)) {
            old = p->value();
            // The toolkit ignores a value outside the range, so the position stays as it was.
            p->setValue(position);
        }
    });
    // Returns the previous position, or 0 when there is no widget.
    return old;
}

int CProgressCtrl::GetPos() const
{
    int v = 0;
    RunOnWindowThread([&] {
        if (auto* p = As<QProgressBar>(this)) v = p->value();
    });
    return v;
}
