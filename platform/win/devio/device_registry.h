#pragma once
// Inside the devio library: what SetupDi needs from the device-interface registry.
#include "platform/win/devio/devio.h"

namespace platform {

// Every present interface, of every class, in order of arrival.
std::vector<DeviceInterfaceRecord> AllPresentDeviceInterfaces();

}  // namespace platform
