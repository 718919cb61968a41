#pragma once
// An emulated hidraw device for tests (umockdev): a HID device back end (a simulated device)
// appears as /sys/class/hidraw/hidrawN with its report descriptor and /dev/hidrawN, whose reads,
// writes and feature reports it answers. Reads never wait: with no input report at hand they
// answer EAGAIN, as a non-blocking hidraw node does. The program must run under umockdev's
// preload library.
#include <memory>
#include <string>

#include "platform/win/hid/hid_backend.h"

namespace platform::hid {

class HidrawEmulation {
public:
    // False with the reason when this process does not run under umockdev's preload library.
    static bool Available(std::string& why);

    explicit HidrawEmulation(std::shared_ptr<HidDeviceBackend> device);
    ~HidrawEmulation();
    HidrawEmulation(const HidrawEmulation&) = delete;
    HidrawEmulation& operator=(const HidrawEmulation&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

}  // namespace platform::hid
