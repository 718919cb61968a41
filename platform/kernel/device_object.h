#pragma once
// Driver objects and device objects, and the device stacks built from them.
#include <string>

#include "platform/kernel/irp.h"
#include "platform/kernel/kernel_types.h"

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDeviceObject);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driverObject);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driverObject, PUNICODE_STRING registryPath);
// A driver module exports this name (extern "C").
#define KESTRUN_DRIVER_ENTRY_NAME "DriverEntry"

struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    DEVICE_OBJECT* DeviceObject;  // first of the driver's device objects
    ULONG Flags;
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    // Entries a driver leaves empty answer STATUS_INVALID_DEVICE_REQUEST.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};
using PDRIVER_OBJECT = DRIVER_OBJECT*;

namespace platform::kernel {
struct DeviceObjectPrivate;  // name, lower device, references (device_object.cpp)
}

// Device object flags.
constexpr ULONG DO_EXCLUSIVE = 0x00000008;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

struct DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;  // open files on this object
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;      // next device object of the same driver
    DEVICE_OBJECT* AttachedDevice;  // the device object attached above this one, if any
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;  // DeviceExtensionSize bytes, zeroed, freed with the object
    DEVICE_TYPE DeviceType;
    CCHAR StackSize;  // stack locations an IRP sent to this object needs
    platform::kernel::DeviceObjectPrivate* Private;
};
using PDEVICE_OBJECT = DEVICE_OBJECT*;

struct FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    DEVICE_OBJECT* DeviceObject;  // the object the name resolved to
    PVOID FsContext;              // free for the driver
    PVOID FsContext2;
    ULONG Flags;
    ULONG DesiredAccess;
    ULONG ShareAccess;
};
using PFILE_OBJECT = FILE_OBJECT*;

// name may be null (an unnamed object). The new object has DO_DEVICE_INITIALIZING set and
// StackSize 1; it joins the driver's list. A name in use gives STATUS_OBJECT_NAME_COLLISION.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
// Takes the object out of the namespace and its driver's list. Memory stays until the last open
// file and the last in-flight I/O manager call on it are gone; their requests then fail with
// STATUS_DELETE_PENDING without reaching the driver.
void IoDeleteDevice(PDEVICE_OBJECT device);

// Attaches 'source' on top of the stack that holds 'target'; returns the device it attached to
// (the previous top), or null if target is being deleted.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
// Detaches whatever is attached above 'target' (the lower device given back by attach).
void IoDetachDevice(PDEVICE_OBJECT target);
// The highest device object of the stack that holds 'device'.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device);

namespace platform::kernel {
// The device object below 'device' in its stack, or null.
PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT device);
// The NT name an object was created with ("\Device\USBPDO-3"), empty if unnamed.
std::u16string DeviceName(PDEVICE_OBJECT device);
// A driver object for code that is not a loadable module (bus drivers, test drivers): calls
// 'entry' on a fresh object and returns it, or null if entry failed. Lives for the process.
PDRIVER_OBJECT CreateDriverObject(const char16_t* name, PDRIVER_INITIALIZE entry);
}  // namespace platform::kernel
