#pragma once
// Which face a listed DFU device shows: the application's run-time interface or DFU mode.
// Known product ids decide; any other is decided by the interface protocol (1 run-time, 2 DFU).
#include "dfu/device_info.h"

bool IsApplicationSideDevice(const DEVICEINFO& device);
bool IsDfuSideDevice(const DEVICEINFO& device);
