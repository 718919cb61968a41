#pragma once
// The devices of a USB host served to usbredir peers, one device per connection, as ports of a
// hub: a device takes the port of its location (so a printer that re-enumerates, or switches face,
// comes back on the connection it left), a new location the next free port. Connections are
// given to ports in the order they come.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/usb_host.h"
#include "sim/usbredir/usbredir_device_server.h"

namespace sim {

class UsbredirHub : public platform::usb::UsbHotplugListener {
public:
    // 'host': where the devices are plugged in. The hub is not its listener yet: the caller sets it.
    explicit UsbredirHub(platform::usb::UsbHost& host);
    ~UsbredirHub() override;  // every connection closed; stop listening to the host first
    UsbredirHub(const UsbredirHub&) = delete;
    UsbredirHub& operator=(const UsbredirHub&) = delete;

    void DeviceArrived(const std::shared_ptr<platform::usb::UsbDeviceBackend>& device) override;
    void DeviceLeft(const std::shared_ptr<platform::usb::UsbDeviceBackend>& device) override;

    // A connected socket of a peer; it serves the first port without a connection (a port made for
    // it when every port has one). The hub takes the socket over.
    void Connect(int fd);

    // Ports whose peer is still connected.
    std::size_t ConnectedPorts() const;

private:
    struct Port {
        std::string location;  // empty: not used by a device yet
        std::shared_ptr<platform::usb::UsbDeviceBackend> device;
        std::unique_ptr<UsbredirDeviceServer> server;
    };
    Port& PortFor(const std::string& location);  // lock held

    platform::usb::UsbHost& m_host;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<Port>> m_ports;
};

}  // namespace sim
