#pragma once
// Device interfaces: a function driver registers an interface of a class GUID for its physical
// device object and enables it when the device is ready. Enabled interfaces are what user mode
// lists (SetupDiGetClassDevs ... DIGCF_DEVICEINTERFACE) and opens by path; enabling and disabling
// broadcast device arrival and removal to the windows registered for the class.
#include "platform/kernel/device_object.h"

// Returns in symbolicLinkName (allocated; free with RtlFreeUnicodeString) the interface's kernel
// link "\??\usb#vid_...#{guid}"; user mode sees it as "\\?\usb#vid_...#{guid}". Registering the
// same class again for the same device gives the same name. The physical device object must have
// been reported by its bus (pnp.h), else STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName);
// Enabling an enabled interface or disabling a disabled one changes nothing and succeeds.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable);
