// The object namespace: device names and symbolic links, case-insensitive. "\??\" and
// "\DosDevices\" name the same folder; user mode reaches it as "\\.\".
#include <map>
#include <mutex>

#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/names.h"

namespace platform::kernel {
namespace {

struct Namespace {
    std::mutex mutex;
    std::map<std::u16string, DEVICE_OBJECT*> devices;  // lower-cased NT name -> object
    std::map<std::u16string, std::u16string> links;    // lower-cased link name -> target name
};

Namespace& Names()
{
    // Allocated once and never deleted, so lookups made while other statics are being destroyed
    // still find a live table.
    static Namespace* ns = new Namespace;  // outlives every static that might still look names up
    return *ns;
}

std::u16string NormalizeLink(std::u16string name)
{
    name = Lower(std::move(name));
    static const std::u16string shortForm = u"\\??\\";
    if (name.rfind(shortForm, 0) == 0) name = u"\\dosdevices\\" + name.substr(shortForm.size());
    return name;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void InsertDeviceName(const std::u16string& name, DEVICE_OBJECT* device, NTSTATUS& status)
{
    auto& ns = Names();
    std::lock_guard lock(ns.mutex);
    // emplace never overwrites, so a second device under the same name (compared
    // case-insensitively) is refused and the first mapping is kept.
    status = ns.devices.emplace(Lower(name), device).second ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
}

void RemoveDeviceName(const std::u16string& name)
{
    auto& ns = Names();
    std::lock_guard lock(ns.mutex);
    ns.devices.erase(Lower(name));
}

DEVICE_OBJECT* ResolveUserPath(const std::string& path)
{
    if (StartsWith(path, "\\\\?\\")) return ReferenceEnabledInterfaceDevice(Lower(path));
    if (!StartsWith(path, "\\\\.\\")) return nullptr;
    // Drops the four characters "\\.\"; for example "\\.\COM1" leaves "com1", which is then looked
    // up as the link "\dosdevices\com1".
    std::u16string rest = Lower(Widen(path.substr(4)));
    std::u16string target;
    static const std::u16string globalRoot = u"globalroot";
    if (rest.rfind(globalRoot + u"\\", 0) == 0) {
        // "\\.\GLOBALROOT\Device\Foo" skips the link table and gives the device name "\device\foo"
        // directly.
        target = rest.substr(globalRoot.size());
    } else {
        auto& ns = Names();
        std::lock_guard lock(ns.mutex);
        auto link = ns.links.find(u"\\dosdevices\\" + rest);
        if (link == ns.links.end()) return nullptr;
        // Link targets are stored as given, so they are lower-cased here to match the lower-cased
        // keys of the device table.
        target = Lower(link->second);
    }
    DEVICE_OBJECT* device = nullptr;
    {
        auto& ns = Names();
        std::lock_guard lock(ns.mutex);
        auto found = ns.devices.find(target);
        if (found == ns.devices.end()) return nullptr;
        device = found->second;
        ReferenceDevice(device);  // named objects leave the map before they are freed
    }
    // The caller receives what ReferenceAttachedDevice returns for the named device; the temporary
    // reference taken under the lock is released only after that call.
    DEVICE_OBJECT* top = ReferenceAttachedDevice(device);
    DereferenceDevice(device);
    return top;
}

std::u16string SymbolicLinkTarget(const std::u16string& linkName)
{
    auto& ns = Names();
    std::lock_guard lock(ns.mutex);
    // Returns the target in the case it was created with, or an empty string when no such link
    // exists.
    auto found = ns.links.find(NormalizeLink(linkName));
    return found == ns.links.end() ? std::u16string() : found->second;
}

}  // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName)
{
    if (!symbolicLinkName || !deviceName) return STATUS_INVALID_PARAMETER;
    auto& ns = Names();
    std::lock_guard lock(ns.mutex);
    // A second link of the same normalised name is refused, and the first target stays in place.
    bool added = ns.links.emplace(NormalizeLink(FromUnicodeString(symbolicLinkName)), FromUnicodeString(deviceName)).second;
    return added ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName)
{
    if (!symbolicLinkName) return STATUS_INVALID_PARAMETER;
    auto& ns = Names();
    std::lock_guard lock(ns.mutex);
    // erase returns the number of removed entries, 0 or 1, which selects the status.
    return ns.links.erase(NormalizeLink(FromUnicodeString(symbolicLinkName))) ? STATUS_SUCCESS
                                                                                : STATUS_OBJECT_NAME_NOT_FOUND;
}
