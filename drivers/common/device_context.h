#pragma once
// The device context both drivers keep at the start of their device extension.
#include <atomic>

#include "platform/kernel/wdm.h"
#include "platform/usb/urb.h"

struct DEVICE_CONTEXT {
    PDEVICE_OBJECT PhysicalDeviceObject;  // given to add-device
    PDEVICE_OBJECT LowerDeviceObject;     // every URB and passed-down request goes here
    BOOLEAN LinkCreated;                  // the DOS link exists and is deleted at removal
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;              // 18 bytes read at start
    PUSBD_INTERFACE_INFORMATION InterfaceInformation;     // copy of select configuration/interface's record
    LONG OpenHandles;
    WCHAR DosLinkName[20];
    volatile LONG PendingRequests;      // requests in progress plus one
    KEVENT NoPendingEvent;              // signalled when PendingRequests reaches 0
    // Set (interlocked) under the PnP dispatch when removal starts; I/O threads read it without
    // that lock to refuse new requests and stop resending transfers.
    volatile LONG Removing;
    // Set (interlocked) under the PnP dispatch when start succeeded; creates, which may come at
    // the same time through a link made at add-device, read it without that lock and are refused
    // until then.
    volatile LONG Started;
};
using PDEVICE_CONTEXT = DEVICE_CONTEXT*;

inline bool IsRemoving(PDEVICE_CONTEXT context) { return InterlockedCompareExchange(&context->Removing, 0, 0) != 0; }
inline bool IsStarted(PDEVICE_CONTEXT context) { return InterlockedCompareExchange(&context->Started, 0, 0) != 0; }

// The last USB status is the handle's own: requests of other handles, which run at the same
// time, must not overwrite what its caller asks about next. It lives in the file object's
// FsContext itself, not in memory the driver allocates: a device removed while handles are open
// never sees their close.
inline void KeepHandleUsbStatus(PFILE_OBJECT file, USBD_STATUS status)
{
    std::atomic_ref<PVOID>(file->FsContext)
        .store(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(status))));
}
inline ULONG HandleUsbStatus(PFILE_OBJECT file)
{
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(std::atomic_ref<PVOID>(file->FsContext).load()));
}

inline PDEVICE_CONTEXT ContextOf(PDEVICE_OBJECT device) { return static_cast<PDEVICE_CONTEXT>(device->DeviceExtension); }
