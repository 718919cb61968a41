#pragma once
// Dialog and menu resources as C++ tables. A library registers its tables when it is loaded
// (a static ResourceRegistration), so windows of the host and of plug-ins find them by id.
#include <vector>

#include "platform/win/types.h"

namespace platform::ui {

enum class ControlKind { PushButton, CheckBox, RadioButton, GroupBox, Static, Edit, ComboBox, ListView, Progress, RichEdit, ScrollBar };

// Positions in dialog units; style carries WS_VISIBLE for the start visibility and the kind's own bits.
struct DialogControl {
    UINT id;
    ControlKind kind;
    const char* caption;
    short x, y, cx, cy;
    DWORD style;
};

struct DialogTemplate {
    UINT id;
    const char* caption;
    const char* font;
    int pointSize;
    short cx, cy;  // client size in dialog units
    UINT menuId;   // 0: no menu bar
    std::vector<DialogControl> controls;
};

// A null text is a separator; an item with children is a popup.
struct MenuTemplateItem {
    const char* text;
    UINT id;
    std::vector<MenuTemplateItem> children;
};

struct MenuTemplate {
    UINT id;
    std::vector<MenuTemplateItem> items;
};

class ResourceRegistration {
public:
    ResourceRegistration(std::vector<const DialogTemplate*> dialogs, std::vector<const MenuTemplate*> menus);
    ~ResourceRegistration();
    ResourceRegistration(const ResourceRegistration&) = delete;
    ResourceRegistration& operator=(const ResourceRegistration&) = delete;

private:
    std::vector<const DialogTemplate*> m_dialogs;
    std::vector<const MenuTemplate*> m_menus;
};

// An icon or bitmap resource, as the rows of an XPM image.
struct ImageTemplate {
    UINT id;
    const char* const* xpm;
};

class ImageRegistration {
public:
    explicit ImageRegistration(std::vector<const ImageTemplate*> images);
    ~ImageRegistration();
    ImageRegistration(const ImageRegistration&) = delete;
    ImageRegistration& operator=(const ImageRegistration&) = delete;

private:
    std::vector<const ImageTemplate*> m_images;
};

const DialogTemplate* FindDialogTemplate(UINT id);
const ImageTemplate* FindImageTemplate(UINT id);
const MenuTemplate* FindMenuTemplate(UINT id);

// Dialog units to pixels for the dialog font the platform uses.
int DluToPixelsX(int x);
int DluToPixelsY(int y);

}  // namespace platform::ui
