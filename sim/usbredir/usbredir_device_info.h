#pragma once
// What a usbredir peer is told of a device before it may use it: the connect record (speed and
// identity), the interfaces and the endpoints, all read from the device's own descriptors.
#include <usbredirproto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace sim {

struct UsbredirDeviceInfo {
    usb_redir_device_connect_header connect{};
    usb_redir_interface_info_header interfaces{};
    usb_redir_ep_info_header endpoints{};
    std::uint8_t configurationValue = 0;  // of the (only) configuration the device offers
};

// The ep_info slot of an endpoint address: OUT endpoints 0-15, IN endpoints 16-31.
constexpr int UsbredirEndpointSlot(std::uint8_t address)
{
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

// From a device descriptor (18 bytes) and its whole configuration descriptor. Only alternate
// setting 0 of each interface counts, as for a device just configured. False with the reason when
// the descriptors are malformed.
bool ParseUsbredirDeviceInfo(const std::vector<std::uint8_t>& device, const std::vector<std::uint8_t>& configuration,
                             UsbredirDeviceInfo& info, std::string& why);

// Reads both descriptors from the device (GET_DESCRIPTOR, as a host enumerating it would) and
// parses them.
bool ReadUsbredirDeviceInfo(platform::usb::UsbDeviceBackend& device, UsbredirDeviceInfo& info, std::string& why);

}  // namespace sim
