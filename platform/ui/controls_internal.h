#pragma once
// Inside platform/ui only: what the files of the standard controls share. Each control's file
// makes its own toolkit widget; controls.cpp puts them on their parent windows.
#include <QRect>

#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/qt_bridge.h"

namespace platform::ui {

// Tells the control's parent of a notification: WM_COMMAND with the control's id and code.
void NotifyParent(const std::weak_ptr<WindowImpl>& control, UINT code);

// The widget of each kind of control, made on host with the control's caption and style.
QWidget* MakeButtonWidget(ControlKind kind, QWidget* host, const std::weak_ptr<WindowImpl>& impl, const QString& caption);
QWidget* MakeStaticWidget(QWidget* host, const QString& caption, DWORD style);
QWidget* MakeEditWidget(QWidget* host, const std::weak_ptr<WindowImpl>& impl, const QString& caption, DWORD style);
QWidget* MakeComboWidget(QWidget* host, const std::weak_ptr<WindowImpl>& impl);
QWidget* MakeListWidget(QWidget* host);
QWidget* MakeProgressWidget(QWidget* host);
QWidget* MakeScrollBarWidget(QWidget* host, const std::weak_ptr<WindowImpl>& impl);
QWidget* MakeRichEditWidget(QWidget* host, DWORD style);

// The kind of button a button style makes.
ControlKind ButtonKind(UINT style);
// Changing a button between push, check and radio kinds puts a new widget in the old one's place.
void RecreateButton(CWnd* wnd, ControlKind kind);

inline QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// The control's widget as toolkit type W; null when it has none or another type.
template <class W>
W* As(const CWnd* wnd)
{
    return wnd->Impl() ? qobject_cast<W*>(wnd->Impl()->widget.data()) : nullptr;
}

}  // namespace platform::ui
