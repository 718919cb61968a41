// Driver objects, device objects and device stacks.
//
// A device object's memory (with its extension) lives until its last reference goes: open files,
// the PnP manager's record of a child and calls in flight all hold one, so a request that raced
// with removal meets a refusing driver, never freed memory.
#include <cstdlib>
#include <mutex>

#include "platform/kernel/device_object.h"
#include "platform/kernel/kernel_internal.h"

namespace platform::kernel {
namespace {

// Guards every AttachedDevice/lower link and the drivers' device lists.
std::mutex& StackLock()
{
    // A function-local static, so it is constructed on first use.
    static std::mutex m;
    return m;
}

// The default dispatch completes the IRP itself with zero bytes and returns the same status it
// stored.
NTSTATUS InvalidDeviceRequest(DEVICE_OBJECT*, IRP* irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Frees the extension with free to match the calloc in IoCreateDevice. It is called when the last
// reference goes and on IoCreateDevice failures before the object joins any list.
void FreeDevice(DEVICE_OBJECT* device)
{
    std::free(device->DeviceExtension);
    delete device->Private;
    delete device;
}

}  // namespace

// The increment needs no ordering; only the decrement that may free the memory does.
void ReferenceDevice(DEVICE_OBJECT* device) { device->Private->references.fetch_add(1, std::memory_order_relaxed); }

void DereferenceDevice(DEVICE_OBJECT* device)
{
    // fetch_sub returns the old count, so 1 means this call dropped the last reference. acq_rel
    // makes other holders' writes visible before the memory is freed.
    if (device->Private->references.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeDevice(device);
}

DEVICE_OBJECT* ReferenceAttachedDevice(DEVICE_OBJECT* device)
{
    // The walk and the reference happen under the stack lock, so attach and detach cannot change
    // the chain midway.
    std::lock_guard lock(StackLock());
    DEVICE_OBJECT* top = device;
    while (top->AttachedDevice) top = top->AttachedDevice;
    if (top->Private->deleted.load()) return nullptr;
    ReferenceDevice(top);
    return top;
}

PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT device)
{
    std::lock_guard lock(StackLock());
    return device->Private->lower;
}

std::u16string DeviceName(PDEVICE_OBJECT device) { return device->Private->name; }

PDRIVER_OBJECT CreateDriverObject(const char16_t* name, PDRIVER_INITIALIZE entry)
{
    // Driver objects live as long as the process (drivers are never unloaded here).
    auto* driver = new DRIVER_OBJECT{};
    auto* extension = new DRIVER_EXTENSION{};
    extension->DriverObject = driver;
    driver->DriverExtension = extension;
    driver->Size = sizeof(DRIVER_OBJECT);
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    AllocateUnicodeString(&driver->DriverName, FromUnicodeString(&n));
    // Every entry is filled before entry runs, so a driver sees defaults rather than nulls.
    for (auto& f : driver->MajorFunction) f = InvalidDeviceRequest;
    UNICODE_STRING registryPath;
    // Every driver gets the same Services key, not a subkey of its own.
    RtlInitUnicodeString(&registryPath, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services");
    if (!NT_SUCCESS(entry(driver, &registryPath))) {
        RtlFreeUnicodeString(&driver->DriverName);
        delete extension;
        delete driver;
        return nullptr;
    }
    // Entries the driver set to null are given the default back.
    for (auto& f : driver->MajorFunction)
        if (!f) f = InvalidDeviceRequest;
    return driver;
}

}  // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device)
{
    *device = nullptr;
    auto* object = new DEVICE_OBJECT{};
    // Private is created first so that FreeDevice works on every failure path below.
    object->Private = new DeviceObjectPrivate{};
    object->Size = sizeof(DEVICE_OBJECT);
    object->DriverObject = driver;
    object->DeviceType = deviceType;
    object->Characteristics = characteristics;
    object->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    object->StackSize = 1;
    if (deviceExtensionSize) {
        object->DeviceExtension = std::calloc(1, deviceExtensionSize);
        if (!object->DeviceExtension) {
            FreeDevice(object);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (deviceName && deviceName->Buffer) {
        object->Private->name = FromUnicodeString(deviceName);
        NTSTATUS status = STATUS_SUCCESS;
        // InsertDeviceName reports through 'status'; on failure the object is freed before it
        // joins the driver's list.
        InsertDeviceName(object->Private->name, object, status);
        if (!NT_SUCCESS(status)) {
            FreeDevice(object);
            return status;
        }
    }
    {
        std::lock_guard lock(StackLock());
        // New objects go at the head, so the list runs newest first.
        object->NextDevice = driver->DeviceObject;
        driver->DeviceObject = object;
    }
    EnsureIoManagerRegistered();
    *device = object;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device)
{
    // The exchange makes a second delete of the same object do nothing.
    if (!device || device->Private->deleted.exchange(true)) return;
    if (!device->Private->name.empty()) RemoveDeviceName(device->Private->name);
    {
        std::lock_guard lock(StackLock());
        // This walks pointer-to-pointer, so unlinking the head and unlinking a later object are
        // the same step.
        for (DEVICE_OBJECT** p = &device->DriverObject->DeviceObject; *p; p = &(*p)->NextDevice) {
            if (*p == device) {
                *p = device->NextDevice;
                break;
            }
        }
    }
    DereferenceDevice(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target)
{
    std::lock_guard lock(StackLock());
    // Attaching is done at the current top of target's stack, not at target itself.
    DEVICE_OBJECT* top = target;
    while (top->AttachedDevice) top = top->AttachedDevice;
    // On null return, source is left unattached and its StackSize is unchanged.
    if (top->Private->deleted.load()) return nullptr;
    top->AttachedDevice = source;
    source->Private->lower = top;
    // For example, if the top has StackSize 2, the source gets 3, one location more for its own
    // layer.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

void IoDetachDevice(PDEVICE_OBJECT target)
{
    std::lock_guard lock(StackLock());
    // Both links are cleared, and nothing happens when nothing is attached; StackSize is not
    // touched.
    if (DEVICE_OBJECT* upper = target->AttachedDevice) {
        upper->Private->lower = nullptr;
        target->AttachedDevice = nullptr;
    }
}

// Unlike ReferenceAttachedDevice, no reference is taken and deletion is not checked.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device)
{
    std::lock_guard lock(StackLock());
    while (device->AttachedDevice) device = device->AttachedDevice;
    return device;
}
