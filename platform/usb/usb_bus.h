#pragma once
// The USB bus driver: listens to the host's hotplug events, enumerates each device (reads its
// descriptors, configures a composite device and splits it into one child per interface),
// creates the physical device objects and reports them to the plug-and-play manager, which
// brings up their function drivers. Removal and re-enumeration go the same way back.
namespace platform::usb {

// Starts listening (devices already attached are enumerated). Idempotent.
void StartUsbBus();
// Takes every child off the bus (surprise removal and removal of their stacks) and stops
// listening. Devices stay attached to the host and come back at the next StartUsbBus.
void StopUsbBus();
// Blocks until every hotplug event raised so far has been handled (children reported or gone).
void WaitForUsbBus();
// The same question without waiting.
bool UsbBusIdle();

}  // namespace platform::usb
