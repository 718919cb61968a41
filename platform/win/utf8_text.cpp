/*
 * Turns internal byte strings into UTF-8 for output. Valid multi-byte sequences are copied
 * unchanged, and each byte that does not start one is handled by the NonUtf8 policy. Under that
 * policy the byte becomes either its Windows-1252 character or a visible hex escape.
 * Utf8SequenceAt is the single validator that both ToUtf8 and JsonString call. AppendOther carries
 * the per-byte policy, and it escapes its backslash once more when the text is going into a JSON
 * string.
 */
#include "platform/win/utf8_text.h"

#include <cstdio>

#include "platform/win/codepage.h"

namespace platform {
namespace {

// Writes at most three bytes, so it encodes code points below 0x10000; its one caller passes
// AnsiToWide's result. For example, 0xA9 becomes 0xC2 (0xC0 | 0xA9 >> 6) followed by 0xA9 (0x80 |
// 0x29).
void AppendCodePoint(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendHexByte(std::string& out, const char* form, unsigned char c)
{
    char escape[8];
    std::snprintf(escape, sizeof(escape), form, c);
    out += escape;
}

// One byte that is not part of valid UTF-8, as the text's origin reads it. In a JSON string the
// visible escape's backslash is itself escaped.
void AppendOther(std::string& out, unsigned char c, NonUtf8 other, bool json)
{
    if (other == NonUtf8::Windows1252)
        AppendCodePoint(out, AnsiToWide(c));
    else
        AppendHexByte(out, json ? "\\\\x%02x" : "\\x%02x", c);
}

}  // namespace

std::size_t Utf8SequenceAt(std::string_view text, std::size_t i)
{
    // Past the end this reads as 0, so a sequence cut short by the end of the text fails the range
    // checks instead of reading beyond it.
    const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned lead = byte(0);
    std::size_t length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    // Leads 0xC0 and 0xC1 are left out because they could only encode overlong two-byte forms;
    // continuation bytes and 0xF5 and above also return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would encode a value below U+0800, so after 0xE0 the second byte must be at
        // least 0xA0.
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // Only the second byte has the narrowed range; every later byte just has to be a continuation
    // byte, 0x80 through 0xBF.
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return length;
}

std::string ToUtf8(std::string_view text, NonUtf8 other)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // This branch is needed because Utf8SequenceAt returns 0 for an ASCII lead, so without it
        // plain ASCII would be treated as an invalid byte.
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = Utf8SequenceAt(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Only the bad lead byte is consumed. For "\xE2\x82A", the 0xE2 fails because 'A' is
            // not a continuation, then 0x82 fails on its own as a lead, and the 'A' is then
            // copied.
            AppendOther(out, c, other, false);
            ++i;
        }
    }
    return out;
}

std::string JsonString(std::string_view text, NonUtf8 other)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above are settled first, so the switch below only ever sees ASCII.
        if (c >= 0x80) {
            if (const std::size_t n = Utf8SequenceAt(text, i)) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                AppendOther(out, c, other, true);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                AppendHexByte(out, "\\u%04x", c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace platform
