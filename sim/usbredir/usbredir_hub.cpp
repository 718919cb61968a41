/*
 * Pairs each device location with at most one peer connection through a list of ports, each
 * holding a location, the device now there and the server for one socket. Hotplug events and new
 * sockets all take m_lock and work on that list. DeviceArrived finds or claims the port of the
 * device's location and plugs the device into that port's server, if it has one. Connect gives the
 * socket to the first port without a server and plugs in any device already waiting there. A
 * device and a connection may therefore come in either order and still meet on the same port.
 */
#include "sim/usbredir/usbredir_hub.h"

namespace sim {

UsbredirHub::UsbredirHub(platform::usb::UsbHost& host) : m_host(host) {}

UsbredirHub::~UsbredirHub()
{
    std::lock_guard guard(m_lock);
    // Clearing the list destroys every server, and each one ends its connection. The lock is held
    // so that no hotplug call can reach a port while this happens.
    m_ports.clear();
}

UsbredirHub::Port& UsbredirHub::PortFor(const std::string& location)
{
    for (auto& port : m_ports)
        if (port->location == location)
            return *port;
    // A port a peer waits on with nothing behind it yet, before a port of its own.
    for (auto& port : m_ports)
        if (port->location.empty()) {
            port->location = location;
            return *port;
        }
    // This is a location never seen before, with no unclaimed port left, so it gets a new port
    // that Connect can later give a socket.
    m_ports.push_back(std::make_unique<Port>());
    m_ports.back()->location = location;
    return *m_ports.back();
}

void UsbredirHub::DeviceArrived(const std::shared_ptr<platform::usb::UsbDeviceBackend>& device)
{
    std::lock_guard guard(m_lock);
    Port& port = PortFor(device->Location());
    port.device = device;
    if (port.server)
        port.server->Plug(device);
}

void UsbredirHub::DeviceLeft(const std::shared_ptr<platform::usb::UsbDeviceBackend>& device)
{
    std::lock_guard guard(m_lock);
    // Matching is by pointer identity and there is no break, so every port holding this device is
    // cleared.
    for (auto& port : m_ports)
        if (port->device == device) {
            // The port keeps its location, so the same location arriving again comes back to this
            // port and its connection.
            port->device.reset();
            if (port->server)
                port->server->Unplug(device.get());
        }
}

void UsbredirHub::Connect(int fd)
{
    std::lock_guard guard(m_lock);
    Port* free = nullptr;
    for (auto& port : m_ports)
        if (!port->server) {
            free = port.get();
            break;
        }
    if (!free) {
        m_ports.push_back(std::make_unique<Port>());
        free = m_ports.back().get();
    }
    free->server = std::make_unique<UsbredirDeviceServer>(fd, m_host);
    if (free->device)
        free->server->Plug(free->device);
}

std::size_t UsbredirHub::ConnectedPorts() const
{
    std::lock_guard guard(m_lock);
    std::size_t n = 0;
    for (auto& port : m_ports)
        n += port->server && port->server->Connected();
    return n;
}

}  // namespace sim
