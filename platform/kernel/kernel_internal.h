#pragma once
// What the parts of the kernel share among themselves; drivers never include this.
#include <atomic>
#include <string>

#include "platform/kernel/device_object.h"
#include "platform/kernel/irp.h"

namespace platform::kernel {

struct DeviceObjectPrivate {
    std::u16string name;                 // NT name, empty if unnamed
    DEVICE_OBJECT* lower = nullptr;      // the object this one is attached to
    std::atomic<long> references{1};     // existence + open files + PnP records + calls in flight
    std::atomic<bool> deleted{false};
    std::string pnpName;                 // "\Device\..." shown as SPDRP_PHYSICAL_DEVICE_OBJECT_NAME
};

// Memory of a device object stays valid while referenced, also after IoDeleteDevice.
void ReferenceDevice(DEVICE_OBJECT* device);
void DereferenceDevice(DEVICE_OBJECT* device);
// Top of the stack holding 'device', referenced (null if that top is deleted).
DEVICE_OBJECT* ReferenceAttachedDevice(DEVICE_OBJECT* device);

// How IoCompleteRequest finishes an IRP once no completion routine kept it.
struct IrpOwnerInfo {
    enum Kind { Caller, IoManagerFree, UserRequest } kind = Caller;
    bool copyBack = false;      // buffered output to copy from SystemBuffer to userOut
    bool ownsSystemBuffer = false;
    PVOID userOut = nullptr;
    ULONG userOutLength = 0;
    MDL mdl{};                  // direct methods: describes the caller's output
    int pooledLocations = 0;    // capacity of the block, for the per-thread pool
};
// Fills the common header of an IRP with the given number of locations (block already sized).
PIRP AllocateIrpBlock(CCHAR stackSize);

// ASCII case folding for names and paths (the namespace is case-insensitive).
std::string Lower(std::string s);
std::u16string Lower(std::u16string s);
std::u16string Widen(const std::string& s);
std::string Narrow(const std::u16string& s);
std::u16string FromUnicodeString(PCUNICODE_STRING s);
// An allocated UNICODE_STRING copy (freed with RtlFreeUnicodeString).
void AllocateUnicodeString(PUNICODE_STRING target, const std::u16string& value);

// Namespace lookups used by the I/O manager.
void InsertDeviceName(const std::u16string& name, DEVICE_OBJECT* device, NTSTATUS& status);
void RemoveDeviceName(const std::u16string& name);
// Resolves a user-mode path ("\\.\NAME", "\\.\GLOBALROOT\Device\X", "\\?\interface") to the top
// of the target's stack, referenced. Null: not found.
DEVICE_OBJECT* ResolveUserPath(const std::string& path);
DEVICE_OBJECT* ReferenceEnabledInterfaceDevice(const std::string& lowerUserPath);
// Registry properties of a reported child (false if the PDO is not known).
bool ChildProperties(PDEVICE_OBJECT pdo, std::string& driverKey, std::string& pdoName, std::string& hardwareId,
                     std::string& description, std::string& location);
// The PnP manager drops the interfaces of a removed child.
void DropInterfacesOf(DEVICE_OBJECT* pdo);
// The I/O manager is a device provider of the user-mode device I/O layer from the first device on.
void EnsureIoManagerRegistered();

}  // namespace platform::kernel
