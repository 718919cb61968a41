// Vertical scroll bars that only report: the parent moves the thumb.
#include <QScrollBar>

#include <algorithm>

#include "platform/ui/controls_internal.h"

namespace platform::ui {

// The range stays 0..0 with a page of 1 until SetScrollRange sets it.
QWidget* MakeScrollBarWidget(QWidget* host, const std::weak_ptr<WindowImpl>& weak)
{
    auto* b = new QScrollBar(Qt::Vertical, host);
    b->setRange(0, 0);
    b->setPageStep(1);
    // The parent decides where the thumb goes: report the action and put the thumb back.
    QObject::connect(b, &QAbstractSlider::actionTriggered, b, [weak, b](int action) {
        auto impl = weak.lock();
        if (!impl || !impl->parent) return;
        UINT code = SB_ENDSCROLL;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
        case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
        case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
        case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
        // Actions not listed, such as no action, send nothing.
        default: return;
        }
        const int thumb = b->sliderPosition();
        // Reads where the user pushed the thumb, then puts it back at the value, so it moves only
        // when the parent calls SetScrollPos.
        b->setSliderPosition(b->value());
        // The low word is the SB_ code and the high word the thumb position cut to 16 bits. The
        // last argument is the scroll bar's own handle, or null.
        Deliver(impl->parent, WM_VSCROLL, MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(thumb)),
                reinterpret_cast<LPARAM>(impl->handler ? impl->handler->m_hWnd : nullptr));
    });
    // Releasing the thumb reports SB_THUMBPOSITION with the slider's position.
    QObject::connect(b, &QAbstractSlider::sliderReleased, b, [weak, b] {
        auto impl = weak.lock();
        if (!impl || !impl->parent) return;
        Deliver(impl->parent, WM_VSCROLL, MAKEWPARAM(static_cast<WORD>(SB_THUMBPOSITION), static_cast<WORD>(b->sliderPosition())),
                reinterpret_cast<LPARAM>(impl->handler ? impl->handler->m_hWnd : nullptr));
    });
    return b;
}

}  // namespace platform::ui

using namespace platform::ui;

BOOL CScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::ScrollBar, id, "", style, ToQRect(rect), this) != nullptr; });
    return ok;
}

void CScrollBar::SetScrollRange(int minimum, int maximum, BOOL)
{
    RunOnWindowThread([&] {
        // A maximum below the minimum is raised to it: (10, 5) gives 10..10.
        if (auto* b = As<QScrollBar>(this)) b->setRange(minimum, std::max(minimum, maximum));
    });
}

int CScrollBar::SetScrollPos(int position, BOOL)
{
    int previous = 0;
    RunOnWindowThread([&] {
        auto* b = As<QScrollBar>(this);
        if (!b) return;
        previous = b->value();
        // The toolkit clamps the position to the range. The value before the change is returned.
        b->setValue(position);
    });
    return previous;
}

int CScrollBar::GetScrollPos() const
{
    int v = 0;
    RunOnWindowThread([&] {
        if (auto* b = As<QScrollBar>(this)) v = b->value();
    });
    return v;
}

int CScrollBar::GetScrollLimit() const
{
    int v = 0;
    RunOnWindowThread([&] {
        // The limit is the range's maximum, the highest position the thumb can take.
        if (auto* b = As<QScrollBar>(this)) v = b->maximum();
    });
    return v;
}
