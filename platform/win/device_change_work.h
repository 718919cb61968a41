#pragma once
// Device-change work that a window took on in its broadcast handler and finishes later (an
// arrival whose device is asked for its descriptors on a worker). The window raises the count
// before its handler returns and lowers it once the change shows; a device change has not
// settled while any is pending (the simulator's "settled" hook reads it). Any thread.
namespace platform {

void BeginDeviceChangeWork();
void EndDeviceChangeWork();
int PendingDeviceChangeWork();

}  // namespace platform
