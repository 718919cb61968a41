// Text leaving the program: UTF-8 kept as its bytes decode, a name's other bytes escaped where they
// can be seen, the design's Windows-1252 converted.
#include <gtest/gtest.h>

#include "platform/win/utf8_text.h"

namespace {

using platform::NonUtf8;

TEST(Utf8Text, NamesAndDesignTextComeOutAsUtf8)
{
    struct Case {
        const char* label;
        std::string in;
        std::string asName;    // NonUtf8::Escape
        std::string asDesign;  // NonUtf8::Windows1252
    };
    const Case cases[] = {
        {"ascii", "app.dfu", "app.dfu", "app.dfu"},
        {"utf-8 name", "Pr\xC3\xBC" "f Datei \xC3\xB1 \xE6\x97\xA5\xE6\x9C\xAC.dfu", "Prüf Datei ñ 日本.dfu", "Prüf Datei ñ 日本.dfu"},
        {"four bytes", "\xF0\x9F\x96\xA8", "\xF0\x9F\x96\xA8", "\xF0\x9F\x96\xA8"},
        {"design ©", "\xA9QRN2003 Main", "\\xa9QRN2003 Main", "©QRN2003 Main"},
        {"cp1252 range", "\x80\x9F", "\\x80\\x9f", "€Ÿ"},
        {"latin-1 name", "Pr\xFC" "f.dfu", "Pr\\xfcf.dfu", "Prüf.dfu"},
        // Malformed UTF-8 is never taken as characters: each byte on its own.
        {"cut sequence", "a\xE6\x97", "a\\xe6\\x97", "aæ—"},
        {"overlong", "\xC0\x80", "\\xc0\\x80", "À€"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // í, no-break space, €
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "ô\xC2\x90€€"},
        {"lone continuation", "\xBC", "\\xbc", "¼"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(platform::ToUtf8(c.in, NonUtf8::Escape), c.asName);
        EXPECT_EQ(platform::ToUtf8(c.in, NonUtf8::Windows1252), c.asDesign);
    }
}

TEST(Utf8Text, JsonStringsEscapeWhatJsonMustAndKeepTheRest)
{
    EXPECT_EQ(platform::JsonString("Pr\xC3\xBC" "f \xE6\x97\xA5.dfu"), "\"Prüf 日.dfu\"");
    EXPECT_EQ(platform::JsonString("a\"b\\c\r\nd\te\x01\x7F"), "\"a\\\"b\\\\c\\r\\nd\\te\\u0001\\u007f\"");
    // A name's stray byte shows as the text \xff once the JSON is read; the design's © is ©.
    EXPECT_EQ(platform::JsonString("x\xFF"), "\"x\\\\xff\"");
    EXPECT_EQ(platform::JsonString("\xA9QRN", NonUtf8::Windows1252), "\"©QRN\"");
}

}  // namespace
