// Windows-1252: the one table both directions and the window framework's text use.
#include <gtest/gtest.h>

#include "platform/win/codepage.h"
#include "platform/win/error.h"

namespace {

TEST(Codepage, EveryByteOfTheCodePageComesBackAsItself)
{
    int unassigned = 0;
    for (int b = 0; b < 256; ++b) {
        char16_t wide = platform::AnsiToWide(static_cast<unsigned char>(b));
        char back = 0;
        if (wide == b && b >= 0x80 && b <= 0x9F) {
            // The five holes of 0x80..0x9F stay C1 controls, which the code page cannot hold.
            ++unassigned;
            EXPECT_FALSE(platform::WideToAnsi(wide, back)) << b;
            continue;
        }
        ASSERT_TRUE(platform::WideToAnsi(wide, back)) << b;
        EXPECT_EQ(static_cast<unsigned char>(back), b);
    }
    EXPECT_EQ(unassigned, 5);
}

TEST(Codepage, CharactersOfTheHighRange)
{
    const std::pair<unsigned char, char16_t> cases[] = {
        {0x80, 0x20AC},  // euro sign
        {0x85, 0x2026},  // ellipsis
        {0x99, 0x2122},  // trade mark
        {0x9F, 0x0178},  // Y with diaeresis, the last one
        {0xA9, 0x00A9},  // above the range: Latin-1 as it is
        {0x81, 0x0081},  // a hole
    };
    for (const auto& [byte, wide] : cases) EXPECT_EQ(platform::AnsiToWide(byte), wide) << int(byte);
}

TEST(Codepage, WideCharToMultiByteMarksWhatTheCodePageLacks)
{
    const WCHAR text[] = {u'A', 0x20AC, 0x4E2D, 0x00E9, 0};
    char out[8] = {};
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr), 5);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, &usedDefault), 5);
    EXPECT_STREQ(out, "A\x80?\xE9");
    EXPECT_TRUE(usedDefault);

    const WCHAR plain[] = {u'o', u'k'};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, plain, 2, out, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
