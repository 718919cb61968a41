#pragma once
// Menus: a tree of items kept by the platform; the window that shows a menu bar redraws it
// whenever the tree changes. Items are addressed by position or by command id.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/cstring.h"
#include "platform/win/types.h"

namespace platform::ui {
struct MenuNode;
}
using HMENU = platform::ui::MenuNode*;

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_ERROR = 0xFFFFFFFF;

class CMenu {
public:
    CMenu() = default;
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL LoadMenu(UINT resourceId);
    BOOL DestroyMenu();
    HMENU Detach();
    HMENU GetSafeHmenu() const { return m_hMenu; }
    // The framework's wrapper for a menu it keeps (valid while the menu exists).
    static CMenu* FromHandle(HMENU menu);

    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;
    int GetMenuString(UINT item, CString& text, UINT flags) const;
    int GetMenuString(UINT item, LPSTR text, int maxCount, UINT flags) const;
    CMenu* GetSubMenu(int position) const;
    UINT GetMenuState(UINT item, UINT flags) const;

    // With MF_POPUP, idOrPopup is the HMENU of the popup; the menu then owns the popup.
    BOOL AppendMenu(UINT flags, UINT_PTR idOrPopup = 0, LPCSTR text = nullptr);
    // Removes an item; a popup it held is detached, not destroyed.
    BOOL RemoveMenu(UINT item, UINT flags);
    // Removes an item and destroys a popup it held.
    BOOL DeleteMenu(UINT item, UINT flags);
    UINT CheckMenuItem(UINT item, UINT check);
    UINT EnableMenuItem(UINT item, UINT enable);

    HMENU m_hMenu = nullptr;

private:
    std::shared_ptr<platform::ui::MenuNode> m_owned;  // empty for wrappers
};

// Empties the menu; what still refers to it sees no items.
BOOL DestroyMenu(HMENU menu);

namespace platform::ui {

struct MenuItem {
    std::string text;  // empty with separator set: a separator
    UINT id = 0;
    bool separator = false;
    bool checked = false;
    bool enabled = true;
    std::shared_ptr<MenuNode> popup;
};

struct MenuNode : std::enable_shared_from_this<MenuNode> {
    std::vector<MenuItem> items;
    MenuNode* parent = nullptr;
    std::function<void()> onChange;  // set on a menu bar's root by the window showing it
    std::unique_ptr<CMenu> wrapper;
    void Changed();
};

std::shared_ptr<MenuNode> MakeMenuFromTemplate(UINT resourceId);
std::shared_ptr<MenuNode> SharedMenu(HMENU menu);

}  // namespace platform::ui
