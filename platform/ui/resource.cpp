/*
 * Keeps process-wide lists of dialog, menu and image template pointers, all under one mutex.
 * Registration objects add their pointers when they are built and remove them when they are
 * destroyed, and the Find functions look templates up by id. Each lookup walks its list from the
 * end, so when two registrations carry the same id, the one registered last is returned. The
 * conversion from dialog units to pixels for the platform's dialog font also lives here.
 */
#include "platform/ui/resource.h"

#include <algorithm>
#include <mutex>

namespace platform::ui {
namespace {
struct Tables {
    std::mutex mutex;
    std::vector<const DialogTemplate*> dialogs;
    std::vector<const MenuTemplate*> menus;
    std::vector<const ImageTemplate*> images;
};
// The tables are allocated once and never destroyed, so registration objects destroyed during
// static teardown still find them.
Tables& T()
{
    static auto* t = new Tables;
    return *t;
}
}  // namespace

ResourceRegistration::ResourceRegistration(std::vector<const DialogTemplate*> dialogs, std::vector<const MenuTemplate*> menus)
    : m_dialogs(std::move(dialogs)), m_menus(std::move(menus))
{
    std::lock_guard lock(T().mutex);
    // Only pointers are stored, so each template must outlive the registration that lists it.
    T().dialogs.insert(T().dialogs.end(), m_dialogs.begin(), m_dialogs.end());
    T().menus.insert(T().menus.end(), m_menus.begin(), m_menus.end());
}

ResourceRegistration::~ResourceRegistration()
{
    std::lock_guard lock(T().mutex);
    // Removal matches by pointer, so templates from other registrations that share an id stay
    // findable.
    for (auto* d : m_dialogs) std::erase(T().dialogs, d);
    for (auto* m : m_menus) std::erase(T().menus, m);
}

ImageRegistration::ImageRegistration(std::vector<const ImageTemplate*> images) : m_images(std::move(images))
{
    std::lock_guard lock(T().mutex);
    T().images.insert(T().images.end(), m_images.begin(), m_images.end());
}

ImageRegistration::~ImageRegistration()
{
    std::lock_guard lock(T().mutex);
    for (auto* i : m_images) std::erase(T().images, i);
}

const ImageTemplate* FindImageTemplate(UINT id)
{
    std::lock_guard lock(T().mutex);
    // Searches newest first, like the dialog and menu lookups; an unknown id gives null.
    for (auto it = T().images.rbegin(); it != T().images.rend(); ++it)
        if ((*it)->id == id) return *it;
    return nullptr;
}

const DialogTemplate* FindDialogTemplate(UINT id)
{
    std::lock_guard lock(T().mutex);
    // The latest registration wins, as a plug-in's resources come before the host's in the chain.
    for (auto it = T().dialogs.rbegin(); it != T().dialogs.rend(); ++it)
        if ((*it)->id == id) return *it;
    return nullptr;
}

const MenuTemplate* FindMenuTemplate(UINT id)
{
    std::lock_guard lock(T().mutex);
    for (auto it = T().menus.rbegin(); it != T().menus.rend(); ++it)
        if ((*it)->id == id) return *it;
    return nullptr;
}

// The design's dialog font averages 6 x 13 pixels; a dialog unit is a quarter of the width and
// an eighth of the height.
int DluToPixelsX(int x) { return (x * 6 + 2) / 4; }
// Both conversions round to nearest: 10 dialog units give (60 + 2) / 4 = 15 pixels across and (130
// + 4) / 8 = 16 pixels down.
int DluToPixelsY(int y) { return (y * 13 + 4) / 8; }

}  // namespace platform::ui
