#pragma once
// Everything a driver module sees of the kernel.
#include "platform/kernel/device_interface.h"
#include "platform/kernel/device_object.h"
#include "platform/kernel/event.h"
#include "platform/kernel/ioctl_codes.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/kernel_types.h"
#include "platform/kernel/names.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/power.h"
#include "platform/win/sync.h"  // InterlockedIncrement / InterlockedDecrement
