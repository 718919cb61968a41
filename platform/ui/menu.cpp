/*
 * Keeps menus as trees of MenuNode shared pointers and implements CMenu on top of them. Every node
 * comes from NewNode and is entered in a process-wide, mutex-guarded registry of weak pointers,
 * which a node leaves when it is destroyed. As a result, SharedMenu turns an HMENU back into a
 * live shared pointer, or null once the menu is gone. Each CMenu method resolves its handle this
 * way on every call and finds the item by position or command id. After a change it calls Changed,
 * which climbs to the root and fires its onChange so a window can redraw its menu bar.
 */
#include "platform/ui/menu.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/ui/resource.h"

namespace platform::ui {
namespace {
// Menus alive, so a handle that was destroyed is not followed.
std::mutex g_mutex;
// Allocated once and never freed, so Tracked destructors that run at program exit still find the
// map.
std::unordered_map<MenuNode*, std::weak_ptr<MenuNode>>& Live()
{
    static auto* m = new std::unordered_map<MenuNode*, std::weak_ptr<MenuNode>>;
    return *m;
}

// The only node type NewNode makes; its destructor removes the registry entry under the same
// mutex.
struct Tracked : MenuNode {
    ~Tracked()
    {
        std::lock_guard lock(g_mutex);
        Live().erase(this);
    }
};

// The registry holds only a weak pointer, so the node stays alive through the returned shared
// pointer alone.
std::shared_ptr<MenuNode> NewNode()
{
    auto node = std::make_shared<Tracked>();
    std::lock_guard lock(g_mutex);
    Live()[node.get()] = node;
    return node;
}

// Entries become items in order. A null text makes a separator, and otherwise text and id are
// copied. An entry with children gets a new popup node whose parent is node, filled recursively.
void Fill(MenuNode& node, const std::vector<MenuTemplateItem>& items)
{
    for (const auto& t : items) {
        MenuItem item;
        if (!t.text) {
            item.separator = true;
        } else {
            item.text = t.text;
            item.id = t.id;
        }
        if (!t.children.empty()) {
            item.popup = NewNode();
            item.popup->parent = &node;
            Fill(*item.popup, t.children);
        }
        node.items.push_back(std::move(item));
    }
}

// The item by position, or the first item with that command anywhere below node.
MenuItem* Find(MenuNode* node, UINT item, UINT flags, MenuNode** owner = nullptr)
{
    if (!node) return nullptr;
    // By position, only node's own items count. By command, the search is depth-first, testing
    // each item before descending into its popup, and popup and separator items never match. owner
    // receives the node holding the match.
    if (flags & MF_BYPOSITION) {
        if (item >= node->items.size()) return nullptr;
        if (owner) *owner = node;
        return &node->items[item];
    }
    for (auto& i : node->items) {
        if (!i.popup && !i.separator && i.id == item) {
            if (owner) *owner = node;
            return &i;
        }
        if (i.popup)
            if (MenuItem* found = Find(i.popup.get(), item, flags, owner)) return found;
    }
    return nullptr;
}
}  // namespace

// A change in any submenu reaches the callback on its root. A detached node has no parent and
// fires its own onChange, if one is set.
void MenuNode::Changed()
{
    MenuNode* root = this;
    while (root->parent) root = root->parent;
    if (root->onChange) root->onChange();
}

// Null for a null or unknown handle, and for a node whose last owner is already gone.
std::shared_ptr<MenuNode> SharedMenu(HMENU menu)
{
    std::lock_guard lock(g_mutex);
    auto it = Live().find(menu);
    return it == Live().end() ? nullptr : it->second.lock();
}

std::shared_ptr<MenuNode> MakeMenuFromTemplate(UINT resourceId)
{
    const MenuTemplate* t = FindMenuTemplate(resourceId);
    if (!t) return nullptr;
    auto node = NewNode();
    Fill(*node, t->items);
    return node;
}

}  // namespace platform::ui

using platform::ui::MenuItem;
using platform::ui::MenuNode;

CMenu::~CMenu() = default;

// The node is owned by this CMenu until Detach or DestroyMenu; CreatePopupMenu makes exactly the
// same kind of node.
BOOL CMenu::CreateMenu()
{
    m_owned = platform::ui::NewNode();
    m_hMenu = m_owned.get();
    return TRUE;
}

BOOL CMenu::CreatePopupMenu() { return CreateMenu(); }

// On failure the CMenu keeps whatever menu it already held.
BOOL CMenu::LoadMenu(UINT resourceId)
{
    auto node = platform::ui::MakeMenuFromTemplate(resourceId);
    if (!node) return FALSE;
    m_owned = node;
    m_hMenu = node.get();
    return TRUE;
}

// Drops only this object's ownership. The tree lives on while a parent item or a window still
// holds it; otherwise the node is freed and its handle stops resolving.
BOOL CMenu::DestroyMenu()
{
    m_owned.reset();
    m_hMenu = nullptr;
    return TRUE;
}

HMENU CMenu::Detach()
{
    // From here the menu lives through whoever holds it (a parent menu or a window).
    HMENU h = m_hMenu;
    m_owned.reset();
    m_hMenu = nullptr;
    return h;
}

// One wrapper per node, created on first request and owned by the node. Repeated calls therefore
// return the same CMenu, which goes away with the node. Unknown handles give null.
CMenu* CMenu::FromHandle(HMENU menu)
{
    auto node = platform::ui::SharedMenu(menu);
    if (!node) return nullptr;
    if (!node->wrapper) {
        node->wrapper = std::make_unique<CMenu>();
        node->wrapper->m_hMenu = node.get();
    }
    return node->wrapper.get();
}

UINT CMenu::GetMenuItemCount() const
{
    auto node = platform::ui::SharedMenu(m_hMenu);
    return node ? static_cast<UINT>(node->items.size()) : 0;
}

// Position only. Popups, bad positions and dead handles give MF_ERROR.
UINT CMenu::GetMenuItemID(int position) const
{
    auto node = platform::ui::SharedMenu(m_hMenu);
    if (!node || position < 0 || static_cast<std::size_t>(position) >= node->items.size()) return MF_ERROR;
    const MenuItem& i = node->items[static_cast<std::size_t>(position)];
    return i.popup ? MF_ERROR : i.id;
}

// A missing item yields empty text and a length of 0.
int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const
{
    MenuItem* i = platform::ui::Find(platform::ui::SharedMenu(m_hMenu).get(), item, flags);
    text = i ? i->text.c_str() : "";
    return text.GetLength();
}

// Copies at most maxCount - 1 characters plus a terminator and returns the count copied; for
// example, "Open" into a 3-byte buffer gives "Op" and 2. A null buffer or a non-positive maxCount
// returns the full length instead.
int CMenu::GetMenuString(UINT item, LPSTR text, int maxCount, UINT flags) const
{
    CString s;
    GetMenuString(item, s, flags);
    if (!text || maxCount <= 0) return s.GetLength();
    int n = std::min(s.GetLength(), maxCount - 1);
    std::memcpy(text, s.GetString(), static_cast<std::size_t>(n));
    text[n] = '\0';
    return n;
}

CMenu* CMenu::GetSubMenu(int position) const
{
    auto node = platform::ui::SharedMenu(m_hMenu);
    if (!node || position < 0 || static_cast<std::size_t>(position) >= node->items.size()) return nullptr;
    auto& popup = node->items[static_cast<std::size_t>(position)].popup;
    return popup ? FromHandle(popup.get()) : nullptr;
}

// Combines the checked, grayed and separator bits. A popup also sets MF_POPUP and shifts its item
// count into bits 8 and up, so a 3-item popup gives MF_POPUP | 0x300.
UINT CMenu::GetMenuState(UINT item, UINT flags) const
{
    MenuItem* i = platform::ui::Find(platform::ui::SharedMenu(m_hMenu).get(), item, flags);
    if (!i) return MF_ERROR;
    UINT state = (i->checked ? MF_CHECKED : 0) | (i->enabled ? 0 : MF_GRAYED) | (i->separator ? MF_SEPARATOR : 0);
    if (i->popup) state |= MF_POPUP | (static_cast<UINT>(i->popup->items.size()) << 8);
    return state;
}

// Appends to this menu's top level. With MF_POPUP the popup must be a live menu other than this
// one; the item shares it and sets its parent here, so changes inside it reach this menu's root.
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, LPCSTR text)
{
    auto node = platform::ui::SharedMenu(m_hMenu);
    if (!node) return FALSE;
    MenuItem item;
    item.separator = (flags & MF_SEPARATOR) != 0;
    item.text = text ? text : "";
    item.checked = (flags & MF_CHECKED) != 0;
    item.enabled = (flags & (MF_GRAYED | MF_DISABLED)) == 0;
    if (flags & MF_POPUP) {
        item.popup = platform::ui::SharedMenu(reinterpret_cast<HMENU>(idOrPopup));
        if (!item.popup || item.popup.get() == node.get()) return FALSE;
        item.popup->parent = node.get();
    } else {
        item.id = static_cast<UINT>(idOrPopup);
    }
    node->items.push_back(std::move(item));
    node->Changed();
    return TRUE;
}

// By position, only this menu's top level is addressed, while by command an item in a submenu can
// be removed. A removed popup is unlinked from the tree and survives only if something else holds
// it.
BOOL CMenu::RemoveMenu(UINT item, UINT flags)
{
    MenuNode* owner = nullptr;
    MenuItem* i = platform::ui::Find(platform::ui::SharedMenu(m_hMenu).get(), item, flags, &owner);
    if (!i) return FALSE;
    if (i->popup) i->popup->parent = nullptr;
    owner->items.erase(owner->items.begin() + (i - owner->items.data()));
    owner->Changed();
    return TRUE;
}

BOOL CMenu::DeleteMenu(UINT item, UINT flags) { return RemoveMenu(item, flags); }

// Only the MF_BYPOSITION bit of check chooses the lookup. Returns the previous state, or MF_ERROR
// when no item matches.
UINT CMenu::CheckMenuItem(UINT item, UINT check)
{
    MenuNode* owner = nullptr;
    MenuItem* i = platform::ui::Find(platform::ui::SharedMenu(m_hMenu).get(), item, check & MF_BYPOSITION, &owner);
    if (!i) return MF_ERROR;
    UINT previous = i->checked ? MF_CHECKED : MF_UNCHECKED;
    i->checked = (check & MF_CHECKED) != 0;
    owner->Changed();
    return previous;
}

// MF_GRAYED or MF_DISABLED, either one, disables the item; the return value gives the previous
// state as MF_ENABLED or MF_GRAYED.
UINT CMenu::EnableMenuItem(UINT item, UINT enable)
{
    MenuNode* owner = nullptr;
    MenuItem* i = platform::ui::Find(platform::ui::SharedMenu(m_hMenu).get(), item, enable & MF_BYPOSITION, &owner);
    if (!i) return MF_ERROR;
    UINT previous = i->enabled ? MF_ENABLED : MF_GRAYED;
    i->enabled = (enable & (MF_GRAYED | MF_DISABLED)) == 0;
    owner->Changed();
    return previous;
}

// Empties the tree in place rather than freeing it. Popups are unlinked and the items cleared,
// then the root is notified, so a menu bar showing it becomes empty.
BOOL DestroyMenu(HMENU menu)
{
    auto node = platform::ui::SharedMenu(menu);
    if (!node) return FALSE;
    for (auto& item : node->items)
        if (item.popup) item.popup->parent = nullptr;
    node->items.clear();
    node->Changed();
    return TRUE;
}
