// Device interfaces by class GUID. Enabled interfaces are published to user mode's device I/O
// layer (lists, properties, arrival and removal broadcasts) and can be opened by their path.
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/device_interface.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/pnp.h"
#include "platform/win/devio/devio.h"

namespace platform::kernel {
namespace {

// One registered interface; entries are copied out of the table so broadcasts and dereferences can
// run after the table lock is released.
struct InterfaceEntry {
    GUID classGuid{};
    DEVICE_OBJECT* pdo = nullptr;  // referenced while registered
    std::string userPath;          // "\\?\usb#vid_...#{guid}"
    bool enabled = false;
};

// A single map guarded by one mutex, so lookups, registration and state changes on any path are
// serialized.
struct Interfaces {
    std::mutex mutex;
    std::map<std::string, InterfaceEntry> byPath;  // lower-cased user path
};

Interfaces& Table()
{
    // Allocated once and never deleted, so the table stays usable even while other statics are
    // being destroyed at process exit.
    static Interfaces* t = new Interfaces;
    return *t;
}

std::string GuidText(const GUID& g)
{
    char s[40];
    // Lower-case hex in the 8-4-4-4-12 form without braces; the caller adds the braces. The 36
    // characters plus the terminator fit in 40.
    std::snprintf(s, sizeof s, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return s;
}

// "\??\x" (kernel form) and "\\?\x" (user form) name the same interface.
std::string UserPathOf(PUNICODE_STRING link)
{
    std::string s = Lower(Narrow(FromUnicodeString(link)));
    if (s.rfind("\\??\\", 0) == 0) s = "\\\\?\\" + s.substr(4);
    return s;
}

// Keeps the terminating NUL, so "ab" becomes the three bytes 'a', 'b', 0, the form the property
// values use.
std::vector<BYTE> Text(const std::string& s) { return std::vector<BYTE>(s.c_str(), s.c_str() + s.size() + 1); }

DeviceInterfaceRecord RecordOf(const InterfaceEntry& entry)
{
    DeviceInterfaceRecord record;
    record.classGuid = entry.classGuid;
    record.path = entry.userPath;
    std::string driverKey, pdoName, hardwareId, description, location;
    // If the child's properties cannot be read, the record carries only the class GUID and the
    // path, with no properties.
    if (ChildProperties(entry.pdo, driverKey, pdoName, hardwareId, description, location)) {
        record.properties[SPDRP_DRIVER] = Text(driverKey);
        record.properties[SPDRP_PHYSICAL_DEVICE_OBJECT_NAME] = Text(pdoName);
        auto hw = Text(hardwareId);
        hw.push_back(0);  // a list of strings ends with an empty one
        record.properties[SPDRP_HARDWAREID] = hw;
        record.properties[SPDRP_DEVICEDESC] = Text(description);
        record.properties[SPDRP_LOCATION_INFORMATION] = Text(location);
    }
    return record;
}

}  // namespace

// Returns the top of the interface's device stack with a reference taken, or null if the path is
// unknown, disabled, or its top device is being deleted.
DEVICE_OBJECT* ReferenceEnabledInterfaceDevice(const std::string& lowerUserPath)
{
    DEVICE_OBJECT* pdo = nullptr;
    {
        auto& t = Table();
        std::lock_guard lock(t.mutex);
        auto found = t.byPath.find(lowerUserPath);
        if (found == t.byPath.end() || !found->second.enabled) return nullptr;
        pdo = found->second.pdo;
        // The physical device object is referenced under the table lock so it cannot be freed
        // between the unlock and the stack walk; that temporary reference is dropped once the top
        // holds its own.
        ReferenceDevice(pdo);
    }
    DEVICE_OBJECT* top = ReferenceAttachedDevice(pdo);
    DereferenceDevice(pdo);
    return top;
}

void DropInterfacesOf(DEVICE_OBJECT* pdo)
{
    // Matching entries are removed under the lock but handled after it, because a disable
    // broadcast and a dereference that may free the device must not run under the table lock.
    std::vector<InterfaceEntry> dropped;
    {
        auto& t = Table();
        std::lock_guard lock(t.mutex);
        for (auto it = t.byPath.begin(); it != t.byPath.end();) {
            if (it->second.pdo == pdo) {
                dropped.push_back(it->second);
                it = t.byPath.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A driver that forgot to disable its interface must not leave a dead entry in the lists.
    for (auto& entry : dropped) {
        if (entry.enabled) DisableDeviceInterface(entry.userPath);
        DereferenceDevice(entry.pdo);
    }
}

}  // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName)
{
    if (!physicalDeviceObject || !interfaceClassGuid || !symbolicLinkName) return STATUS_INVALID_PARAMETER;
    std::string instance = ChildInstancePath(physicalDeviceObject);
    if (instance.empty()) return STATUS_INVALID_DEVICE_REQUEST;
    // For example, instance "usb#vid_1234#5" gives "usb#vid_1234#5#{guid}"; a reference string is
    // then appended lower-cased after a backslash.
    std::string tail = instance + "#{" + GuidText(*interfaceClassGuid) + "}";
    if (referenceString && referenceString->Buffer) tail += "\\" + Lower(Narrow(FromUnicodeString(referenceString)));
    std::string userPath = "\\\\?\\" + tail;
    {
        auto& t = Table();
        std::lock_guard lock(t.mutex);
        // Registering the same path again keeps the existing entry, its enabled state and its
        // single device reference.
        auto [it, added] = t.byPath.try_emplace(userPath);
        if (added) {
            it->second.classGuid = *interfaceClassGuid;
            it->second.pdo = physicalDeviceObject;
            it->second.userPath = userPath;
            ReferenceDevice(physicalDeviceObject);
        }
    }
    // The kernel-form link is returned even when the entry already existed.
    AllocateUnicodeString(symbolicLinkName, Widen("\\??\\" + tail));
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable)
{
    if (!symbolicLinkName) return STATUS_INVALID_PARAMETER;
    std::string path = UserPathOf(symbolicLinkName);
    InterfaceEntry entry;
    {
        auto& t = Table();
        std::lock_guard lock(t.mutex);
        auto found = t.byPath.find(path);
        if (found == t.byPath.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        // An unchanged state returns early, so no duplicate arrival or removal broadcast goes out.
        if (found->second.enabled == (enable != 0)) return STATUS_SUCCESS;
        found->second.enabled = enable != 0;
        // A copy is taken so the record can be built after the lock is released.
        entry = found->second;
    }
    // Broadcasts go out without any kernel lock held: a window may open the device in its handler.
    if (enable)
        platform::EnableDeviceInterface(RecordOf(entry));
    else
        platform::DisableDeviceInterface(entry.userPath);
    return STATUS_SUCCESS;
}
