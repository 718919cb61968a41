// The device-interface registry and the device-change broadcasts it sends.
//
// Broadcasts are sent with no lock of ours held: the receiving window usually belongs to the GUI
// thread, which may itself be calling into this registry (listing interfaces during arrival).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/win/devio/device_registry.h"

namespace platform {
namespace {

struct Registration {
    HWND window;
    // When set, classGuid is ignored in choosing recipients.
    bool allClasses;
    GUID classGuid;
};

struct InterfaceRegistry {
    std::mutex mutex;
    // Paths are unique here, because EnableDeviceInterface rejects a path already present.
    std::vector<DeviceInterfaceRecord> present;  // in order of arrival
    std::map<std::uintptr_t, Registration> registrations;
    // Handle ids start at 0x1000 and step by 4 (0x1000, 0x1004, ...), so a handle is never null.
    std::uintptr_t nextRegistration = 0x1000;
};
InterfaceRegistry& Registry()
{
    // The heap object is never deleted, so calls made during static destruction still find it.
    static auto* r = new InterfaceRegistry;
    return *r;
}

// Snapshot of the windows that want broadcasts of a class; taken under the lock, used without it.
std::vector<HWND> RecipientsLocked(const InterfaceRegistry& r, const GUID& classGuid)
{
    std::vector<HWND> windows;
    for (const auto& [id, reg] : r.registrations)
        if (reg.allClasses || reg.classGuid == classGuid) windows.push_back(reg.window);
    return windows;
}

void Broadcast(const std::vector<HWND>& windows, WPARAM event, const GUID& classGuid, const std::string& path)
{
    if (windows.empty()) return;
    // Covers the fixed fields before dbcc_name plus the path and its NUL; a 10-character path adds
    // 11 bytes.
    const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1;
    // Rounding up to whole max_align_t units gives storage aligned for the record; a 40-byte
    // record with 16-byte units takes 3 units (48 bytes).
    std::vector<std::max_align_t> storage((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(storage.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_reserved = 0;
    record->dbcc_classguid = classGuid;
    std::memcpy(record->dbcc_name, path.c_str(), path.size() + 1);
    // A window destroyed meanwhile makes SendMessage fail harmlessly.
    for (HWND window : windows) SendMessageA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
}

}  // namespace

bool EnableDeviceInterface(const DeviceInterfaceRecord& record)
{
    std::vector<HWND> windows;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        for (const auto& p : r.present)
            if (p.path == record.path) return false;
        r.present.push_back(record);
        // Recipients are copied under the lock; a window that registers after this point misses
        // the broadcast but still finds the interface in the lists.
        windows = RecipientsLocked(r, record.classGuid);
    }
    Broadcast(windows, DBT_DEVICEARRIVAL, record.classGuid, record.path);
    return true;
}

bool DisableDeviceInterface(const std::string& path)
{
    std::vector<HWND> windows;
    GUID classGuid{};
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        auto it = std::find_if(r.present.begin(), r.present.end(), [&](const auto& p) { return p.path == path; });
        if (it == r.present.end()) return false;
        // The GUID is copied out before erase invalidates the iterator.
        classGuid = it->classGuid;
        r.present.erase(it);
        windows = RecipientsLocked(r, classGuid);
    }
    Broadcast(windows, DBT_DEVICEREMOVECOMPLETE, classGuid, path);
    return true;
}

std::vector<DeviceInterfaceRecord> PresentDeviceInterfaces(const GUID& classGuid)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    std::vector<DeviceInterfaceRecord> out;
    for (const auto& p : r.present)
        if (p.classGuid == classGuid) out.push_back(p);
    return out;
}

std::vector<DeviceInterfaceRecord> AllPresentDeviceInterfaces()
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    // Returns a copy, so callers can iterate without holding the lock.
    return r.present;
}

}  // namespace platform

using namespace platform;

HDEVNOTIFY RegisterDeviceNotificationA(HWND recipient, LPVOID filter, DWORD flags)
{
    auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    // Requires room for the header plus a GUID before dbcc_classguid is read through the cast
    // below.
    if (!IsWindow(recipient) || !header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_HDR) + sizeof(GUID)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registration reg{recipient, (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0,
                     static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter)->dbcc_classguid};
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    std::uintptr_t id = r.nextRegistration;
    r.nextRegistration += 4;
    r.registrations.emplace(id, reg);
    return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    // erase returns 0 for an id that was never issued or was already removed.
    if (!r.registrations.erase(reinterpret_cast<std::uintptr_t>(handle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
