// A program that loads the library sees the machine's HID devices the way it sees simulated
// ones: they are attached when the library loads (left out when KESTRUN_NO_USB is set, as the
// test runner does) and withdrawn when it is unloaded.
#include "platform/win/hid/hidraw.h"

namespace {

struct RealHidDevices {
    RealHidDevices() { platform::hid::AttachHidrawDevices(); }
    ~RealHidDevices() { platform::hid::DetachHidrawDevices(); }
    RealHidDevices(const RealHidDevices&) = delete;
    RealHidDevices& operator=(const RealHidDevices&) = delete;
};

const RealHidDevices g_realHidDevices;

}  // namespace
