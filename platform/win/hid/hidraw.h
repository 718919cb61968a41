#pragma once
// Real HID devices through Linux hidraw, behind the same back-end interface as the simulated
// ones. hidraw directly rather than hidapi: the stand-in needs exactly what hidraw gives (the
// report descriptor from sysfs, reads, writes, feature reports) and nothing of hidapi's own
// device model; its cancellable reads (poll with a wake-up) fit the Win32 read cancellation
// the Brantor library relies on.
//
// Identity, strings and the report descriptor come from sysfs, so attaching opens nothing; the
// device node is opened at the first report request and closed when the last handle goes.
#include <string>
#include <vector>

namespace platform::hid {

// Attaches every hidraw device present (/sys/class/hidraw) as an interface of the HID class;
// returns their interface paths. Left out when KESTRUN_NO_USB is set.
std::vector<std::string> AttachHidrawDevices();
// Withdraws the devices attached so far.
void DetachHidrawDevices();

}  // namespace platform::hid
