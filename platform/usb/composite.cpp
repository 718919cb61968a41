/*
 * Decides whether a device is split into per-interface children and builds each child's
 * configuration. The descriptors are walked from the end of the header, and each interface
 * descriptor selects or opens the view for its number. Every descriptor from there on is appended
 * to that view until another interface descriptor appears, and finally each view's header is
 * patched.
 */
#include "platform/usb/composite.h"

#include <algorithm>

#include "platform/usb/usb_records.h"

namespace platform::usb {

bool IsComposite(const std::vector<BYTE>& deviceDescriptor, const std::vector<BYTE>& configuration)
{
    // Byte 4 is bDeviceClass in the device descriptor and bNumInterfaces in the configuration.
    return deviceDescriptor.size() >= sizeof(USB_DEVICE_DESCRIPTOR) && deviceDescriptor[4] == 0 &&
           configuration.size() >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && configuration[4] > 1;
}

std::vector<InterfaceView> SplitConfiguration(const std::vector<BYTE>& configuration)
{
    std::vector<InterfaceView> views;
    if (configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return views;
    // wTotalLength is little-endian at bytes 2 and 3, capped at the buffer: a 100-byte buffer
    // declaring 120 walks only 100.
    const size_t total = std::min<size_t>(configuration.size(), configuration[2] | (configuration[3] << 8));
    InterfaceView* current = nullptr;
    for (size_t at = configuration[0]; at < total;) {
        const BYTE length = configuration[at];
        // A length below 2 could never advance the walk, and one running past the end is
        // malformed; either way no view is returned.
        if (length < 2 || at + length > total)
            return {};
        const BYTE type = configuration[at + 1];
        // The length check keeps the reads at offsets 2 to 7 inside this descriptor.
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            const BYTE number = configuration[at + 2];
            // An alternate setting repeats its interface number and lands in the existing view, so
            // the class fields come from the first setting seen.
            auto it = std::find_if(views.begin(), views.end(), [&](const auto& v) { return v.interfaceNumber == number; });
            if (it == views.end()) {
                InterfaceView v;
                v.interfaceNumber = number;
                v.interfaceClass = configuration[at + 5];
                v.interfaceSubClass = configuration[at + 6];
                v.interfaceProtocol = configuration[at + 7];
                v.configuration.assign(configuration.begin(), configuration.begin() + sizeof(USB_CONFIGURATION_DESCRIPTOR));
                views.push_back(std::move(v));
                it = views.end() - 1;
            }
            // Taken after any push_back, so it never points into storage that the push moved.
            current = &*it;
        }
        // Descriptors before the first interface are dropped, because no view is current yet.
        if (current)
            current->configuration.insert(current->configuration.end(), configuration.begin() + at,
                                          configuration.begin() + at + length);
        at += length;
    }
    for (auto& v : views) {
        // For example, a 9-byte header, a 9-byte interface and two 7-byte endpoints give 32,
        // stored as 0x20 then 0x00; bNumInterfaces becomes 1.
        v.configuration[2] = static_cast<BYTE>(v.configuration.size() & 0xFF);
        v.configuration[3] = static_cast<BYTE>(v.configuration.size() >> 8);
        v.configuration[4] = 1;
    }
    return views;
}

}  // namespace platform::usb
