/*
 * Builds the USB descriptors of the simulated SPC printer as raw little-endian byte vectors: one
 * device descriptor, one configuration block holding each configured interface with its endpoint
 * and optional extra descriptors, and a map from string index to text. The endpoint address chosen
 * for each interface is kept beside the descriptors, indexed like the interfaces. String and
 * feature descriptors are built on demand from a text or a block size.
 */
#include "sim/spc/spc_descriptors.h"

#include "contracts/spc_protocol.h"

namespace sim {
namespace {

// Appends a 16-bit value low byte first, the byte order of every multi-byte descriptor field here;
// 0x0200 becomes 0x00, 0x02.
void Put16(std::vector<std::uint8_t>& v, std::uint16_t x)
{
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

}  // namespace

std::vector<SimSpcInterface> DefaultSpcInterfaces()
{
    return {
        {1, SpcEndpoint::InterruptIn, std::string(SPC_MAIN_MARKER) + " Main", true},
        {SPC_FEATURE_PRINTER, SpcEndpoint::BulkOut, "Printer", true},
        {SPC_FEATURE_DOWNLOAD, SpcEndpoint::BulkOut, "Download", true},
        {5, SpcEndpoint::IsoIn, "Status stream", true},
    };
}

// The standard string descriptor (type 3): each byte is zero-extended to one UTF-16LE unit, so
// "Hi" gives {6, 3, 'H', 0, 'i', 0} and an empty text gives {2, 3}.
std::vector<std::uint8_t> SpcStringDescriptor(const std::string& text)
{
    std::vector<std::uint8_t> d{0, 3};
    for (unsigned char c : text) {
        // Stops before the length would pass 254, so at most 126 characters fit and the length
        // still fits the one-byte first field.
        if (d.size() + 2 > 254) break;
        d.push_back(c);
        d.push_back(0);
    }
    // The length is written last, once the count of appended units is known.
    d[0] = static_cast<std::uint8_t>(d.size());
    return d;
}

std::vector<std::uint8_t> SpcFeatureDescriptor(bool download, std::uint16_t blockSize)
{
    // Seven bytes in all: length, type, the download flag, two zero bytes, then the block size,
    // e.g. 512 as 0x00, 0x02.
    std::vector<std::uint8_t> d{7, SPC_FEATURE_DESCRIPTOR_TYPE, static_cast<std::uint8_t>(download ? 1 : 0), 0, 0};
    Put16(d, blockSize);
    return d;
}

SpcDescriptorSet BuildSpcDescriptors(const SimSpcConfig& config)
{
    SpcDescriptorSet s;
    // The standard 18-byte device descriptor, with bcdUSB, the zero class triple, a 64-byte
    // control packet, the IDs, three string indexes and one configuration.
    s.device = {18, 1};
    Put16(s.device, 0x0200);
    s.device.insert(s.device.end(), {0, 0, 0, 64});  // class per interface: a composite device
    Put16(s.device, config.vendorId);
    Put16(s.device, config.productId);
    Put16(s.device, config.bcdDevice);
    s.device.insert(s.device.end(), {SPC_STRING_MANUFACTURER, SPC_STRING_PRODUCT, SPC_STRING_SERIAL, 1});

    auto& c = s.configuration;
    // Bytes 2 and 3 hold the total length and are patched once every interface is appended; the
    // interface count is truncated to one byte.
    c = {9, 2, 0, 0, static_cast<std::uint8_t>(config.interfaces.size()), 1, SPC_STRING_CONFIGURATION, 0xC0, 50};
    for (std::size_t i = 0; i < config.interfaces.size(); ++i) {
        const auto& f = config.interfaces[i];
        // Interface numbers follow the configuration's order from 0, and each interface's string
        // index is SPC_STRING_FIRST_INTERFACE plus that number.
        const std::uint8_t number = static_cast<std::uint8_t>(i);
        const bool hasEndpoint = f.endpoint != SpcEndpoint::None;
        c.insert(c.end(), {9, 4, number, 0, static_cast<std::uint8_t>(hasEndpoint ? 1 : 0), f.interfaceClass,
                           f.interfaceSubClass, f.interfaceProtocol,
                           static_cast<std::uint8_t>(SPC_STRING_FIRST_INTERFACE + i)});
        std::uint8_t address = 0;
        switch (f.endpoint) {
        case SpcEndpoint::InterruptIn:
            // Endpoint numbers are the interface number plus one, with bit 7 set for IN: interface
            // 0 interrupt IN is 0x81, interface 2 bulk OUT is 0x03.
            address = static_cast<std::uint8_t>(0x81 + i);
            c.insert(c.end(), {7, 5, address, 3, 64, 0, 10});
            break;
        case SpcEndpoint::BulkOut:
            address = static_cast<std::uint8_t>(0x01 + i);
            c.insert(c.end(), {7, 5, address, 2, 64, 0, 0});
            break;
        case SpcEndpoint::IsoIn:
            address = static_cast<std::uint8_t>(0x81 + i);
            // Isochronous IN with a 256-byte packet (0x0100 little endian) and interval 1.
            c.insert(c.end(), {7, 5, address, 1, 0, 1, 1});
            break;
        case SpcEndpoint::None: break;
        }
        // Pushed for every interface, 0 when it has none, so endpointOfInterface lines up with
        // interface numbers.
        s.endpointOfInterface.push_back(address);
        if (f.functional) {
            // Ten bytes: length and type, four 16-bit fields, then two single bytes.
            c.insert(c.end(), {10, SPC_FUNCTIONAL_DESCRIPTOR_TYPE});
            Put16(c, 0x0100);     // Protocol Doc Ver
            Put16(c, f.feature);  // Feature Num
            Put16(c, 0);          // Sub Feature Num
            c.insert(c.end(), {0, 0});  // number of feature-specific descriptors, reserved
        }
        // A filler descriptor exactly `extra` bytes long, its length and type then zeros; values 0
        // and 1 add nothing, since no descriptor is shorter than two bytes.
        if (f.extra >= 2) {
            c.push_back(f.extra);
            c.push_back(0x43);  // a vendor descriptor the panel does not read
            c.insert(c.end(), f.extra - 2u, 0);
        }
        s.strings[static_cast<std::uint8_t>(SPC_STRING_FIRST_INTERFACE + i)] = f.text;
    }
    // The total length covers every byte appended above, split low byte then high byte.
    c[2] = static_cast<std::uint8_t>(c.size() & 0xFF);
    c[3] = static_cast<std::uint8_t>(c.size() >> 8);
    s.strings[SPC_STRING_MANUFACTURER] = config.manufacturer;
    s.strings[SPC_STRING_PRODUCT] = config.product;
    s.strings[SPC_STRING_SERIAL] = SerialOf(config, config.location);
    s.strings[SPC_STRING_CONFIGURATION] = config.configuration;
    return s;
}

}  // namespace sim
