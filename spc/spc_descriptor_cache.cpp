/*
 * Turns raw descriptor bytes into the cache's fields, and the cache into trace lines. A string
 * descriptor becomes 8-bit text. An instance's configuration bytes are walked for one interface
 * descriptor and an optional endpoint and functional descriptor. The dump is built from the cache
 * in a fixed layout. Callers supply the bytes and how many were received, and nothing here talks
 * to the device.
 */
#include "spc/spc_descriptor_cache.h"

#include <cstdio>
#include <cstring>

void SpcStringToText(const UCHAR* descriptor, std::size_t received, char (&text)[SPC_TEXT_FIELD])
{
    std::size_t n = 0;
    // Text starts after the 2-byte header and takes every second byte, the low byte of each code
    // unit. For example, 8 bytes received give three characters, from offsets 2, 4 and 6. The
    // length comes from 'received', not from the descriptor's own length byte, and high bytes are
    // lost.
    for (std::size_t at = 2; at < received && n < SPC_TEXT_FIELD - 1; at += 2) text[n++] = static_cast<char>(descriptor[at]);
    text[n] = 0;
}

int ParseInstanceConfiguration(const UCHAR* c, std::size_t received, SpcInterfaceEntry& entry)
{
    if (received < 1) return -1;
    // c[0] is the configuration descriptor's own length, so the interface descriptor is taken as
    // following it directly. For example, if c[0] is 9, the interface descriptor is copied from
    // offset 9.
    std::size_t at = c[0];
    if (at + sizeof(USB_INTERFACE_DESCRIPTOR) > received) return -1;
    std::memcpy(&entry.interfaceDescriptor, c + at, sizeof(USB_INTERFACE_DESCRIPTOR));
    at += sizeof(USB_INTERFACE_DESCRIPTOR);
    // Byte at+1 is the descriptor type. Only the descriptor right after the interface is checked
    // as an endpoint, and only the one right after that, or right after the interface when no
    // endpoint is there, is checked as the functional descriptor.
    if (at + sizeof(USB_ENDPOINT_DESCRIPTOR) <= received && c[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
        std::memcpy(&entry.endpointDescriptor, c + at, sizeof(USB_ENDPOINT_DESCRIPTOR));
        at += sizeof(USB_ENDPOINT_DESCRIPTOR);
    }
    if (at + sizeof(SPC_FUNCTIONAL_DESCRIPTOR) <= received && c[at + 1] == SPC_FUNCTIONAL_DESCRIPTOR_TYPE) {
        std::memcpy(&entry.functionalDescriptor, c + at, sizeof(SPC_FUNCTIONAL_DESCRIPTOR));
        return entry.functionalDescriptor.wFeatureNum;
    }
    // The interface, and any endpoint found, stay written even when -1 is returned because no
    // functional descriptor followed.
    return -1;
}

namespace {

template <typename... A>
std::string Line(const char* format, A... args)
{
    char text[128];
    // snprintf cuts each line at 127 characters and always terminates it.
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

std::vector<std::string> SpcDumpLines(const SpcDescriptorCache& cache, unsigned instanceCount)
{
    std::vector<std::string> l;
    const auto& d = cache.device;
    l.insert(l.end(), {"", "Device Descriptor", "-----------------------"});
    l.push_back(Line("Length       = %d", d.bLength));
    l.push_back(Line("Product ID   = %x", d.idProduct));
    l.push_back(Line("Vendor  ID   = %x", d.idVendor));
    l.push_back(Line("Firmware Ver = %x", d.bcdDevice));
    l.push_back(Line("USB Version  = %x", d.bcdUSB));
    const auto& c = cache.configuration;
    l.insert(l.end(), {"", "Configuration Descriptor", "------------------------------"});
    l.push_back(Line("Length            = %d", c.bLength));
    // This shows the count passed in, not the cache's bNumInterfaces.
    l.push_back(Line("Num Interfaces    = %d", instanceCount));
    l.push_back(Line("Total Length      = %d", c.wTotalLength));
    l.push_back(Line("Device Attributes = %x", c.bmAttributes));
    l.push_back(Line("Max Power         = %x", c.MaxPower));
    l.push_back(Line("Config Value      = %d", c.bConfigurationValue));
    // The loop is also capped at SPC_MAX_INSTANCES, so a larger count never reads past the array.
    for (unsigned i = 0; i < instanceCount && i < SPC_MAX_INSTANCES; ++i) {
        const auto& e = cache.instances[i];
        const auto& f = e.interfaceDescriptor;
        l.insert(l.end(), {"", "Interface Descriptor", "------------------------------"});
        l.push_back(Line("Length         = %d", f.bLength));
        l.push_back(Line("Interface #    = %d", f.bInterfaceNumber));
        l.push_back(Line("Num Endpoints  = %d", f.bNumEndpoints));
        l.push_back(Line("Inf Class      = 0x%X", f.bInterfaceClass));
        l.push_back(Line("Inf SubClass   = %x", f.bInterfaceSubClass));
        l.push_back(Line("Inf Protocol   = %x", f.bInterfaceProtocol));
        // bLength 0 marks a descriptor not found, and its block is left out of the dump.
        if (e.endpointDescriptor.bLength) {
            const auto& p = e.endpointDescriptor;
            l.insert(l.end(), {"", "EndPoint Descriptor", "------------------------------"});
            l.push_back(Line("Endpoint #    = 0x%X", p.bEndpointAddress));
            l.push_back(Line("Endpoint Type = %d", p.bmAttributes));
            l.push_back(Line("Packet Size   = %d", p.wMaxPacketSize));
            l.push_back(Line("Polling Interval = %d", p.bInterval));
        }
        if (e.functionalDescriptor.bLength) {
            const auto& x = e.functionalDescriptor;
            l.insert(l.end(), {"", "Functional Descriptor", "------------------------------"});
            l.push_back(Line("Protocol Doc Ver = %X", x.wProtocolDocVer));
            l.push_back(Line("Feature Num = %d", x.wFeatureNum));
            l.push_back(Line("Sub Feature Num   = %d", x.wSubFeatureNum));
            l.push_back(Line("# of feature specific Descr = %d", x.bNumFeatureDescriptors));
        }
    }
    l.insert(l.end(), {"", "String Descriptor", "--------------------------"});
    l.insert(l.end(), {cache.manufacturer, cache.product, cache.serialNumber, cache.configurationString, ""});
    // An instance not yet read shows SPC_UNREAD_INTERFACE here.
    for (unsigned i = 0; i < instanceCount && i < SPC_MAX_INSTANCES; ++i) l.push_back(cache.instances[i].interfaceString);
    return l;
}
