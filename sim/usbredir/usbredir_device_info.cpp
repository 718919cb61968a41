/*
 * Turns a device's raw device and configuration descriptors into the three usbredir records a peer
 * needs before it may use the device: the connect header, the interface list and the per-endpoint
 * table. ReadUsbredirDeviceInfo fetches the descriptors over the default pipe and hands them to
 * ParseUsbredirDeviceInfo. It reads the fixed-size configuration header first to learn the total
 * length, then reads the whole configuration. The parser walks the configuration one descriptor at
 * a time and remembers the latest interface descriptor, so that each endpoint descriptor after it
 * is credited to that interface.
 */
#include "sim/usbredir/usbredir_device_info.h"

#include <cstring>

namespace sim {

bool ParseUsbredirDeviceInfo(const std::vector<std::uint8_t>& device, const std::vector<std::uint8_t>& configuration,
                             UsbredirDeviceInfo& info, std::string& why)
{
    // Reset first, so that a failed parse leaves no data from an earlier call, and the interface
    // count starts at zero for the walk below.
    info = {};
    // Byte 1 of every USB descriptor is bDescriptorType. A short buffer or a wrong type is
    // rejected before the struct copy below could read past the vector's end.
    if (device.size() < sizeof(USB_DEVICE_DESCRIPTOR) || device[1] != USB_DEVICE_DESCRIPTOR_TYPE) {
        why = "no device descriptor";
        return false;
    }
    if (configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        configuration[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        why = "no configuration descriptor";
        return false;
    }
    // memcpy rather than a cast, because the vector's bytes carry no alignment guarantee for the
    // descriptor struct.
    USB_DEVICE_DESCRIPTOR d;
    std::memcpy(&d, device.data(), sizeof d);
    // The printers are full-speed devices (64-byte control endpoint, 1 ms frames).
    info.connect.speed = usb_redir_speed_full;
    info.connect.device_class = d.bDeviceClass;
    info.connect.device_subclass = d.bDeviceSubClass;
    info.connect.device_protocol = d.bDeviceProtocol;
    info.connect.vendor_id = d.idVendor;
    info.connect.product_id = d.idProduct;
    info.connect.device_version_bcd = d.bcdDevice;
    // Byte 5 of a configuration descriptor is bConfigurationValue, the value SET_CONFIGURATION
    // selects it by.
    info.configurationValue = configuration[5];

    // Every slot starts invalid, so endpoints the configuration does not declare read as absent to
    // the peer.
    for (auto& type : info.endpoints.type)
        type = usb_redir_type_invalid;
    // Endpoint 0 is bidirectional, so it fills both its OUT slot (address 0x00 gives 0) and its IN
    // slot (0x80 gives 16), each with bMaxPacketSize0.
    for (int slot : {0, 16}) {
        info.endpoints.type[slot] = usb_redir_type_control;
        info.endpoints.max_packet_size[slot] = d.bMaxPacketSize0;
    }

    // wTotalLength (bytes 2-3, little-endian) bounds the walk, clipped to what was actually read.
    // For example, a header claiming 32 bytes in a 25-byte buffer is walked for only 25.
    const std::size_t total = std::min<std::size_t>(configuration.size(), configuration[2] | configuration[3] << 8);
    bool inAltZero = false;
    std::uint8_t interfaceNumber = 0;
    // The walk starts at offset 0, so the configuration descriptor itself is visited and passed
    // over as neither interface nor endpoint. The at + 2 <= total test makes sure the length and
    // type bytes exist.
    for (std::size_t at = 0; at + 2 <= total;) {
        const std::uint8_t length = configuration[at];
        const std::uint8_t type = configuration[at + 1];
        // A length of 0 would leave at unchanged and loop forever. A length that runs past total
        // would let the memcpy calls below read beyond the buffer.
        if (length < 2 || at + length > total) {
            why = "a descriptor in the configuration runs past its end";
            return false;
        }
        // Descriptors shorter than their struct are skipped rather than rejected, as are
        // class-specific and other types.
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            USB_INTERFACE_DESCRIPTOR i;
            std::memcpy(&i, &configuration[at], sizeof i);
            // Non-zero alternate settings are tracked too, so that the endpoint descriptors
            // following them are excluded.
            inAltZero = i.bAlternateSetting == 0;
            interfaceNumber = i.bInterfaceNumber;
            if (inAltZero) {
                // The usbredir interface arrays hold 32 entries, so a 33rd interface fails the
                // parse instead of writing past them.
                if (info.interfaces.interface_count >= 32) {
                    why = "more than 32 interfaces";
                    return false;
                }
                const auto n = info.interfaces.interface_count++;
                info.interfaces.interface[n] = i.bInterfaceNumber;
                info.interfaces.interface_class[n] = i.bInterfaceClass;
                info.interfaces.interface_subclass[n] = i.bInterfaceSubClass;
                info.interfaces.interface_protocol[n] = i.bInterfaceProtocol;
            }
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR) && inAltZero) {
            USB_ENDPOINT_DESCRIPTOR e;
            std::memcpy(&e, &configuration[at], sizeof e);
            // IN endpoints land 16 above OUT ones: address 0x81 gives (0x80 >> 3) | 1 = 17, and
            // 0x02 gives 2. The transfer-type bits of bmAttributes are stored unchanged as the
            // usbredir type.
            const int slot = UsbredirEndpointSlot(e.bEndpointAddress);
            info.endpoints.type[slot] = e.bmAttributes & USB_ENDPOINT_TYPE_MASK;
            info.endpoints.interval[slot] = e.bInterval;
            info.endpoints.interface[slot] = interfaceNumber;
            // Copied whole, including any bits above bit 10; the server masks it with 0x7FF where
            // it sizes its reads.
            info.endpoints.max_packet_size[slot] = e.wMaxPacketSize;
        }
        at += length;
    }
    return true;
}

// Two configuration reads are needed because only the header tells the full length. For example, a
// header reporting 0x0020 leads to a second read of 32 bytes.
bool ReadUsbredirDeviceInfo(platform::usb::UsbDeviceBackend& device, UsbredirDeviceInfo& info, std::string& why)
{
    std::vector<std::uint8_t> dd, head, cfg;
    if (!platform::usb::ReadDescriptor(device, USB_DEVICE_DESCRIPTOR_TYPE, sizeof(USB_DEVICE_DESCRIPTOR), dd) ||
        !platform::usb::ReadDescriptor(device, USB_CONFIGURATION_DESCRIPTOR_TYPE, sizeof(USB_CONFIGURATION_DESCRIPTOR), head) ||
        head.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        why = "the device does not answer GET_DESCRIPTOR";
        return false;
    }
    // Little-endian wTotalLength from the header; the parse re-clips it against the bytes the
    // second read actually returned.
    const USHORT total = static_cast<USHORT>(head[2] | head[3] << 8);
    if (!platform::usb::ReadDescriptor(device, USB_CONFIGURATION_DESCRIPTOR_TYPE, total, cfg)) {
        why = "the device does not answer GET_DESCRIPTOR";
        return false;
    }
    return ParseUsbredirDeviceInfo(dd, cfg, info, why);
}

}  // namespace sim
