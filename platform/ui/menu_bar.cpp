// The toolkit menu bar of a window, rebuilt from its menu tree.
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/menu.h"
#include "platform/ui/qt_bridge.h"

namespace platform::ui {
namespace {
void AddItems(QWidget* target, const MenuNode& node, CWnd* owner)
{
    for (const MenuItem& item : node.items) {
        if (item.separator) {
            if (auto* m = qobject_cast<QMenu*>(target)) m->addSeparator();
            continue;
        }
        if (item.popup) {
            auto* sub = new QMenu(ToQt(item.text), target);
            AddItems(sub, *item.popup, owner);
            if (auto* bar = qobject_cast<QMenuBar*>(target))
                bar->addMenu(sub);
            else
                static_cast<QMenu*>(target)->addMenu(sub);
            continue;
        }
        auto* action = new QAction(ToQt(item.text), target);
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        action->setEnabled(item.enabled);
        UINT id = item.id;
        HWND hwnd = owner->m_hWnd;
        // Posted, so the handler runs after the menu has closed (it may open a modal dialog).
        QObject::connect(action, &QAction::triggered, action, [hwnd, id] { ::PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0); });
        target->addAction(action);
    }
}
}  // namespace

void RebuildMenuBar(CWnd* wnd)
{
    WindowImpl* impl = wnd ? wnd->Impl() : nullptr;
    if (!impl || !impl->menuBar) return;
    QMenuBar* bar = impl->menuBar;
    // The old menus may be the ones whose action is being handled: let them go later.
    for (QAction* a : bar->actions()) {
        bar->removeAction(a);
        if (QMenu* m = a->menu()) m->deleteLater();
        if (a->parent() == bar) a->deleteLater();
    }
    if (impl->menu) AddItems(bar, *impl->menu, wnd);
}

}  // namespace platform::ui
