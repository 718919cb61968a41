#pragma once
// Bare libusb, with nothing of ours in between: the yardstick the benchmarks hold the whole stack
// against. Opens the first device with the ids on its own libusb context and makes synchronous
// control transfers on it.
#include <memory>

#include "platform/usb/urb.h"

namespace platform::usb {

class BareLibusbDevice {
public:
    BareLibusbDevice();
    ~BareLibusbDevice();
    BareLibusbDevice(const BareLibusbDevice&) = delete;
    BareLibusbDevice& operator=(const BareLibusbDevice&) = delete;

    // Opens the device and claims the interface; false when either fails.
    bool Open(USHORT vendorId, USHORT productId, UCHAR interfaceNumber);
    // Bytes of the data stage moved, or a negative libusb error.
    int Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data);

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

}  // namespace platform::usb
