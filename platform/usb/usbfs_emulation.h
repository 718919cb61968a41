#pragma once
// Emulated usbfs devices for tests and benchmarks (umockdev): every device back end plugged into
// the host this emulation listens to appears as /dev/bus/usb/001/NNN with its sysfs record, and
// the usbfs requests a libusb program makes on that node (in this process or in a child started
// with the same environment) are answered by the back end. So a simulated printer can stand
// behind the real libusb back end.
//
// The program must run under umockdev's preload library. Requests are queued per endpoint and
// carried out on one thread per endpoint, never on umockdev's own thread, which must not block.
// A device that leaves the bus re-appears with a new device number when it comes back, as
// re-enumeration on a real bus gives it.
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb_host.h"

namespace platform::usb {

class UsbfsEmulation : public UsbHotplugListener {
public:
    // False with the reason when this process does not run under umockdev's preload library.
    static bool Available(std::string& why);

    // 'host': where the back ends are plugged in (a reset re-enumerates the device there).
    explicit UsbfsEmulation(UsbHost& host = UsbHost::Instance());
    ~UsbfsEmulation() override;  // every emulated device goes, the testbed folder too
    UsbfsEmulation(const UsbfsEmulation&) = delete;
    UsbfsEmulation& operator=(const UsbfsEmulation&) = delete;

    void DeviceArrived(const std::shared_ptr<UsbDeviceBackend>& device) override;
    void DeviceLeft(const std::shared_ptr<UsbDeviceBackend>& device) override;

    // The testbed folder (the UMOCKDEV_DIR of child processes).
    std::string Root() const;
    // Devices arriving from now on get a node only its owner (root) may open: a user without the
    // udev rules' access, for a child process run as another user.
    void SetLockedNodes(bool locked);
    // Makes the testbed readable (and the unlocked nodes usable) by other users.
    void OpenToOtherUsers();
    // The device nodes present now.
    std::vector<std::string> Nodes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

}  // namespace platform::usb
