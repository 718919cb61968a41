#pragma once
// One usbredir connection that serves a USB device back end to the peer (a virtual machine's
// usb-redir device, say), as if the device were plugged into the peer's own bus. The device
// behind the connection may change: a printer that re-enumerates leaves the peer's bus
// (device_disconnect) and comes back (device_connect) with what it shows now.
//
// Requests of the peer are carried out on one thread per endpoint, never on the connection's own
// thread, so a device that takes its time on one endpoint holds up neither the others nor the
// peer's cancels. Interrupt and isochronous IN endpoints are read continuously while the peer
// asks for it (usbredir's "receiving" and "stream" modes).
//
// A bus reset the peer makes while enumerating the device stays here (the kernel resets every
// device it finds, and the printers would take it for a restart); once the device has been
// configured a reset reaches it and it enumerates again, as a real printer does.
#include <memory>

#include "platform/usb/usb_host.h"

namespace sim {

class UsbredirDeviceServer {
public:
    // Takes over the connected socket 'fd' (closed by the destructor). 'host': where the devices
    // served are plugged in; a reset of a configured device re-enumerates it there.
    UsbredirDeviceServer(int fd, platform::usb::UsbHost& host);
    ~UsbredirDeviceServer();  // ends the connection, stops and joins every thread
    UsbredirDeviceServer(const UsbredirDeviceServer&) = delete;
    UsbredirDeviceServer& operator=(const UsbredirDeviceServer&) = delete;

    // The device now behind the connection; the peer hears of it once it has said hello. A device
    // already served is disconnected first.
    void Plug(const std::shared_ptr<platform::usb::UsbDeviceBackend>& device);
    // The device left the bus: the peer hears it disconnect. Nothing happens if 'device' is not
    // the one served.
    void Unplug(const platform::usb::UsbDeviceBackend* device);

    // False once the peer has closed the connection (or it broke).
    bool Connected() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

}  // namespace sim
