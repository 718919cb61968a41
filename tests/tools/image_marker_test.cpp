/*
 * Checks how image markers are encoded and decoded. Every action must round-trip when its marker
 * text is buried among other bytes. Encoding must refuse versions and dates it cannot carry. The
 * decoder must reject malformed text without letting a broken opening hide a good marker that
 * follows it.
 */
#include <gtest/gtest.h>

#include "sim/markers/image_marker.h"
#include "tests/workflows/test_files.h"

using sim::ImageAction;
using sim::ImageMarker;
using testfiles::Bytes;

namespace {

// Decodes a string's bytes, so that cases can be written as text.
std::optional<ImageMarker> Decode(const std::string& s)
{
    return sim::DecodeImageMarker(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(ImageMarker, EveryActionRoundTripsInsideArbitraryBytes)
{
    for (ImageAction a : {ImageAction::SwitchSpcToDfu, ImageAction::SwitchDfuToSpc, ImageAction::FlushBsp,
                          ImageAction::BootLoader, ImageAction::Bsp, ImageAction::EraseUserSettings,
                          ImageAction::Application}) {
        const ImageMarker m{a, "R4 BSP v10", "2010-04-27"};
        const auto text = sim::EncodeImageMarker(m);
        ASSERT_TRUE(text);
        EXPECT_EQ(sim::ImageActionFromText(sim::ImageActionText(a)), a);
        Bytes bytes = testfiles::Pattern(500);
        // The marker is inserted at an arbitrary offset inside a 500-byte pattern, so decoding
        // must search for it rather than expect it at the start.
        bytes.insert(bytes.begin() + 123, text->begin(), text->end());
        EXPECT_EQ(sim::DecodeImageMarker(bytes.data(), bytes.size()), m);
    }
    EXPECT_EQ(sim::EncodeImageMarker({ImageAction::Application, "TRW APP 3.02", "2011-02-14"}),
              "<KMK1|app|TRW APP 3.02|2011-02-14>");
    // A version of exactly the maximum length must encode, while the 65-character one below is
    // refused.
    const std::string longest(sim::IMAGE_MARKER_MAX_VERSION, 'v');
    const auto big = sim::EncodeImageMarker({ImageAction::EraseUserSettings, longest, "2010-01-01"});
    ASSERT_TRUE(big);
    EXPECT_EQ(Decode(*big)->version, longest);
}

TEST(ImageMarker, RefusesWhatItCannotCarryAndIgnoresBrokenMarkers)
{
    // A version holding the field separator, an over-long version and a date not written as four,
    // two and two digits each make encoding fail.
    EXPECT_FALSE(sim::EncodeImageMarker({ImageAction::Bsp, "v1|2", ""}));
    EXPECT_FALSE(sim::EncodeImageMarker({ImageAction::Bsp, std::string(65, 'x'), ""}));
    EXPECT_FALSE(sim::EncodeImageMarker({ImageAction::Bsp, "v10", "2010-4-27"}));

    for (const char* broken : {"", "<KMK1|", "<KMK1|app|v1|2010-01-01", "<KMK1|dance|v1|>", "<KMK1|app|v1>",
                               "<KMK1|app|v1|2|3>", "<KMK1|app|v1|20x0-01-01>", "<KMK2|app|v1|>"})
        EXPECT_FALSE(Decode(broken)) << broken;
    // A broken or stray opening before a good marker does not hide it.
    EXPECT_EQ(Decode("<KMK1|app|<KMK1|bsp|v9|>"), (ImageMarker{ImageAction::Bsp, "v9", ""}));
    EXPECT_EQ(Decode("<KMK1|<KMK1|boot||>"), (ImageMarker{ImageAction::BootLoader, "", ""}));
    // A null buffer gives no marker, even when the length is nonzero.
    EXPECT_FALSE(sim::DecodeImageMarker(nullptr, 10));
}

}  // namespace
