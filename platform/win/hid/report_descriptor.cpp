// Just enough of the HID report descriptor grammar to size reports: short items, globals with
// push/pop, usages, and the main items.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/win/hid/hid_backend.h"

namespace platform::hid {
namespace {

// The global items this parser tracks; Push saves all of them together and Pop restores them
// together.
struct Globals {
    USHORT usagePage = 0;
    DWORD reportSize = 0;
    DWORD reportCount = 0;
    BYTE reportId = 0;
};

// Little-endian: the data bytes 0x34 0x12 with size 2 give 0x1234, and size 0 gives 0. The caller
// has already checked the bounds.
DWORD ItemValue(const std::vector<BYTE>& d, std::size_t at, std::size_t size)
{
    DWORD v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= static_cast<DWORD>(d[at + i]) << (8 * i);
    return v;
}

// Report lengths are 16-bit in the capabilities; a report with more bits than that holds (ID byte
// included) makes the descriptor unusable. Sums stop growing past it so that they cannot wrap.
constexpr std::uint64_t kBitsBeyondLongest = (0xFFFFull - 1) * 8 + 1;

void AddBits(std::uint64_t& bits, DWORD reportSize, DWORD reportCount)
{
    // The product of two 32-bit values fits in 64 bits, and capping each sum keeps repeated adds
    // from ever wrapping.
    bits = std::min(bits + std::uint64_t{reportSize} * reportCount, kBitsBeyondLongest);
}

// The longest report in bytes with its ID byte, 0 when the kind is absent, nothing when too long.
std::optional<USHORT> Bytes(const std::map<BYTE, std::uint64_t>& bitsById)
{
    // The longest report ID of the kind decides. 12 bits give (12+7)/8+1 = 3 bytes. 0xFFFE*8 bits
    // give 65535, the largest length that fits; one bit more reaches the cap, and the result is
    // nothing.
    std::uint64_t longest = 0;
    for (const auto& [id, bits] : bitsById) longest = std::max(longest, bits);
    if (longest >= kBitsBeyondLongest) return std::nullopt;
    return static_cast<USHORT>(longest ? (longest + 7) / 8 + 1 : 0);
}

}  // namespace

ReportDescriptorSummary ParseReportDescriptor(const std::vector<BYTE>& d)
{
    ReportDescriptorSummary out;
    Globals g;
    std::vector<Globals> stack;
    std::vector<DWORD> usages;
    // Bit totals per report ID for each kind; items before any Report ID count under ID 0.
    std::map<BYTE, std::uint64_t> bits[3];  // input, output, feature
    int depth = 0;
    bool topSeen = false;
    std::size_t i = 0;
    while (i < d.size()) {
        BYTE prefix = d[i];
        // Skips the prefix, the size byte, one more byte and as many data bytes as the size byte
        // gives; a skip past the end simply ends the loop.
        if (prefix == 0xFE) {  // long item: skip it whole
            if (i + 1 >= d.size()) return out;
            i += 3 + d[i + 1];
            continue;
        }
        // Size code 3 means 4 data bytes, so a prefix ending in binary 11 carries 4 bytes and one
        // ending in 10 carries 2.
        std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // A truncated item returns without setting valid.
        if (i + 1 + size > d.size()) return out;
        DWORD value = ItemValue(d, i + 1, size);
        BYTE type = (prefix >> 2) & 3;
        BYTE tag = prefix >> 4;
        i += 1 + size;
        if (type == 1) {  // global
            switch (tag) {
            case 0: g.usagePage = static_cast<USHORT>(value); break;
            case 7: g.reportSize = value; break;
            case 8: g.reportId = static_cast<BYTE>(value); break;
            case 9: g.reportCount = value; break;
            case 10: stack.push_back(g); break;
            case 11:
                // A Pop with nothing pushed makes the descriptor unusable.
                if (stack.empty()) return out;
                g = stack.back();
                stack.pop_back();
                break;
            default: break;
            }
        } else if (type == 2) {  // local
            // A 4-byte usage carries its own page; a shorter one is joined to the current page, so
            // page 0x01 with usage 0x02 gives 0x00010002.
            if (tag == 0) usages.push_back(size == 4 ? value : (static_cast<DWORD>(g.usagePage) << 16) | value);
        } else if (type == 0) {  // main
            switch (tag) {
            case 8: AddBits(bits[0][g.reportId], g.reportSize, g.reportCount); break;
            case 9: AddBits(bits[1][g.reportId], g.reportSize, g.reportCount); break;
            case 11: AddBits(bits[2][g.reportId], g.reportSize, g.reportCount); break;
            case 10:
                // Only the first top-level collection sets the summary's usage: the first usage
                // before it, or the current page with usage 0 when there was none.
                if (depth == 0 && !topSeen) {
                    topSeen = true;
                    DWORD u = usages.empty() ? static_cast<DWORD>(g.usagePage) << 16 : usages.front();
                    out.usagePage = static_cast<USHORT>(u >> 16);
                    out.usage = static_cast<USHORT>(u & 0xFFFF);
                }
                ++depth;
                ++out.collections;
                break;
            case 12:
                // Ending a collection when none is open makes the descriptor unusable.
                if (depth == 0) return out;
                --depth;
                break;
            default: break;
            }
            // Usages are local, so every main item clears them, whatever its tag.
            usages.clear();
        }
    }
    // Unclosed collections, no top-level collection, or a kind too long for 16 bits all leave
    // valid unset.
    if (depth != 0 || !topSeen) return out;
    const auto input = Bytes(bits[0]), output = Bytes(bits[1]), feature = Bytes(bits[2]);
    if (!input || !output || !feature) return out;
    out.inputLength = *input;
    out.outputLength = *output;
    out.featureLength = *feature;
    out.valid = true;
    return out;
}

std::vector<BYTE> BuildReportDescriptor(USHORT usagePage, USHORT usage, USHORT inputLength, USHORT outputLength,
                                        USHORT featureLength)
{
    // The header carries usagePage and usage low byte first.
    std::vector<BYTE> d{0x06, LOBYTE(usagePage), HIBYTE(usagePage), 0x0A, LOBYTE(usage), HIBYTE(usage), 0xA1, 0x01,
                        0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    auto add = [&](USHORT length, BYTE mainItem) {
        // A length counts the report ID byte, so lengths 0 and 1 add nothing and length 65 gives a
        // count of 64.
        if (length < 2) return;
        USHORT count = static_cast<USHORT>(length - 1);
        d.insert(d.end(), {0x0A, 0x01, 0x00, 0x96, LOBYTE(count), HIBYTE(count), mainItem, 0x02});
    };
    add(inputLength, 0x81);
    add(outputLength, 0x91);
    add(featureLength, 0xB1);
    d.push_back(0xC0);
    return d;
}

}  // namespace platform::hid
