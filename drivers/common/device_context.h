#pragma once
// The device context both drivers keep at the start of their device extension.
#include "platform/kernel/wdm.h"
#include "platform/usb/urb.h"

struct DEVICE_CONTEXT {
    PDEVICE_OBJECT PhysicalDeviceObject;  // given to add-device
    PDEVICE_OBJECT LowerDeviceObject;     // every URB and passed-down request goes here
    BOOLEAN Started;                      // creates are refused until start succeeded
    BOOLEAN LinkCreated;                  // the DOS link exists and is deleted at removal
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;              // 18 bytes read at start
    PUSBD_INTERFACE_INFORMATION InterfaceInformation;     // copy of select configuration/interface's record
    LONG OpenHandles;
    WCHAR DosLinkName[20];
    USBD_STATUS LastUsbStatus;          // of the last request that failed
    volatile LONG PendingRequests;      // requests in progress plus one
    KEVENT NoPendingEvent;              // signalled when PendingRequests reaches 0
    BOOLEAN Removing;                   // set when removal starts; new requests are refused
};
using PDEVICE_CONTEXT = DEVICE_CONTEXT*;

inline PDEVICE_CONTEXT ContextOf(PDEVICE_OBJECT device) { return static_cast<PDEVICE_CONTEXT>(device->DeviceExtension); }
