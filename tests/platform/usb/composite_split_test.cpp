// The composite parent's per-interface views of a configuration.
#include <gtest/gtest.h>

#include "platform/usb/composite.h"

namespace {

TEST(CompositeSplit, EachInterfaceGetsTheHeaderAndOnlyItsOwnDescriptors)
{
    const std::vector<BYTE> cfg = {
        9, 2, 0, 0, 2, 1, 0, 0x80, 50,
        8, 0x0B, 0, 2, 0xFF, 0, 0, 0,            // interface association: in front of any interface
        9, 4, 0, 0, 1, 0xFF, 1, 0, 0, 7, 5, 0x81, 2, 64, 0, 0,
        9, 4, 1, 0, 1, 0xFF, 2, 3, 0, 5, 0x42, 1, 2, 3, 7, 5, 0x83, 3, 8, 0, 10,
        9, 4, 1, 1, 0, 0xFF, 2, 3, 0,
    };
    std::vector<BYTE> whole = cfg;
    whole[2] = static_cast<BYTE>(whole.size());
    const auto views = platform::usb::SplitConfiguration(whole);
    ASSERT_EQ(views.size(), 2u);

    const std::vector<BYTE> second = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,
                                      9, 4, 1, 0, 1, 0xFF, 2, 3, 0, 5, 0x42, 1, 2, 3, 7, 5, 0x83, 3, 8, 0, 10,
                                      9, 4, 1, 1, 0, 0xFF, 2, 3, 0};
    EXPECT_EQ(views[1].configuration, second);
    EXPECT_EQ(views[1].interfaceNumber, 1);
    EXPECT_EQ(views[1].interfaceSubClass, 2);
    EXPECT_EQ(views[1].interfaceProtocol, 3);
    EXPECT_EQ(views[0].configuration.size(), 9u + 16u);
    EXPECT_EQ(views[0].configuration[2], 25);

    std::vector<BYTE> device(18, 0);
    device[4] = 0;
    EXPECT_TRUE(platform::usb::IsComposite(device, whole));
    device[4] = 0xEF;  // a device-level class is one function, not split
    EXPECT_FALSE(platform::usb::IsComposite(device, whole));

    whole[9 + 8] = 0;  // a zero bLength makes the configuration unusable
    EXPECT_TRUE(platform::usb::SplitConfiguration(whole).empty());
}

}  // namespace
