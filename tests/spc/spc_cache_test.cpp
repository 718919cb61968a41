// The descriptor parsing and text rules of the cache, on raw bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "spc/spc_descriptor_cache.h"

namespace {

// Builds a USB string descriptor: byte 0 is its length, byte 1 is type 3, then each character
// follows as a 16-bit little-endian unit with a zero high byte; "Pel" gives {8, 3, 'P', 0, 'e', 0,
// 'l', 0}.
std::vector<UCHAR> StringDescriptor(const std::string& text)
{
    std::vector<UCHAR> d{0, 3};
    for (char c : text) d.insert(d.end(), {static_cast<UCHAR>(c), 0});
    d[0] = static_cast<UCHAR>(d.size());
    return d;
}

TEST(SpcDescriptorCache, StringsBecomeEightBitTextOfAtMost49Characters)
{
    struct Case {
        std::string text;
        std::size_t received;  // 0: the whole descriptor
        std::string expected;
    };
    const std::string sixty(60, 'M');
    // In the third case 8 bytes are received: 2 header bytes and 6 bytes of text, which is 3
    // characters, "Pel".
    const Case cases[] = {
        {"QRN Printers", 0, "QRN Printers"},
        {sixty, 0, sixty.substr(0, 49)},
        {"Pelling", 8, "Pel"},  // only what was received
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        auto d = StringDescriptor(c.text);
        char text[SPC_TEXT_FIELD];
        // Filled with 'x' so that a missing terminator makes the compare fail rather than pass by
        // chance.
        std::memset(text, 'x', sizeof text);
        SpcStringToText(d.data(), c.received ? c.received : d.size(), text);
        EXPECT_EQ(std::string(text), c.expected);
    }
}

TEST(SpcDescriptorCache, InstanceParseTakesFirstEndpointAndFunctionalDescriptorWithinTheBytesReceived)
{
    // The bytes are a configuration descriptor (type 2), an interface (type 4, number 2), an
    // endpoint (type 5) and a 10-byte descriptor of type 0x41 carrying the 108 the parse returns.
    const std::vector<UCHAR> header = {9, 2, 0, 0, 1, 1, 4, 0xC0, 50};
    const std::vector<UCHAR> interface = {9, 4, 2, 0, 1, 0xFF, 0, 0, 7};
    const std::vector<UCHAR> endpoint = {7, 5, 0x03, 2, 64, 0, 0};
    const std::vector<UCHAR> functional = {10, 0x41, 0x00, 0x01, 108, 0, 3, 0, 0, 0};
    auto join = [](std::initializer_list<std::vector<UCHAR>> parts) {
        std::vector<UCHAR> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        std::vector<UCHAR> bytes;
        std::size_t received;
        bool endpoint, functional;
    };
    const auto full = join({header, interface, endpoint, functional});
    const auto noEndpoint = join({header, interface, functional});
    // The last case drops the final byte, so the functional descriptor's length runs past the
    // received bytes and it is not taken, while the endpoint before it still is.
    const Case cases[] = {
        {full, full.size(), true, true},
        {noEndpoint, noEndpoint.size(), false, true},  // the functional descriptor right after the interface
        {full, full.size() - 1, true, false},          // a cut functional descriptor is not taken
    };
    for (const auto& c : cases) {
        SpcInterfaceEntry e{};
        int feature = ParseInstanceConfiguration(c.bytes.data(), c.received, e);
        EXPECT_EQ(e.interfaceDescriptor.bInterfaceNumber, 2);
        EXPECT_EQ(e.endpointDescriptor.bLength != 0, c.endpoint);
        EXPECT_EQ(e.functionalDescriptor.bLength != 0, c.functional);
        EXPECT_EQ(feature, c.functional ? 108 : -1);
    }

    // Nothing received: the entry keeps what it had.
    SpcInterfaceEntry kept{};
    kept.interfaceDescriptor.bInterfaceNumber = 5;
    // With 0 bytes received the parse returns -1 and the entry keeps its earlier interface number.
    EXPECT_EQ(ParseInstanceConfiguration(full.data(), 0, kept), -1);
    EXPECT_EQ(kept.interfaceDescriptor.bInterfaceNumber, 5);
}

}  // namespace
