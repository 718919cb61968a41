/*
 * Converts between UTF-16 and single Windows-1252 bytes. Bytes below 0x80 and from 0xA0 to 0xFF
 * map to the same code point, and 0x80 to 0x9F go through kHighControls, whose zero entries leave
 * the byte as it is. WideCharToMultiByte applies WideToAnsi to each unit and substitutes a default
 * for any unit with no byte.
 */
#include "platform/win/codepage.h"

#include <string>

#include "platform/win/error.h"

namespace {
// The Windows-1252 characters of 0x80..0x9F; 0 where the code page has none.
constexpr char16_t kHighControls[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

namespace platform {

char16_t AnsiToWide(unsigned char c)
{
    // A zero table entry falls through, so the byte maps to itself.
    if (c >= 0x80 && c <= 0x9F && kHighControls[c - 0x80]) return kHighControls[c - 0x80];
    return static_cast<char16_t>(c);
}

bool WideToAnsi(char16_t c, char& out)
{
    // Only the table's nonzero entries give bytes 0x80 to 0x9F, so U+0080 to U+009F have no byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out = static_cast<char>(c);
        return true;
    }
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] && kHighControls[i] == c) {
            out = static_cast<char>(0x80 + i);
            return true;
        }
    return false;
}

}  // namespace platform

int WideCharToMultiByte(UINT, DWORD, LPCWSTR wide, int length, LPSTR out, int outSize, LPCSTR defaultChar,
                        BOOL* usedDefault)
{
    // A length of -1 means NUL-terminated; 0, or anything below -1, is rejected.
    if (!wide || length == 0 || length < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted and copied: "ab" gives 3.
    std::size_t n = length == -1 ? std::char_traits<char16_t>::length(wide) + 1 : static_cast<std::size_t>(length);
    if (usedDefault) *usedDefault = FALSE;
    // A sizing call returns the count without writing anything.
    if (!out || outSize == 0) return static_cast<int>(n);
    if (static_cast<std::size_t>(outSize) < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Each UTF-16 unit becomes exactly one byte; surrogates match nothing and get the default.
    for (std::size_t i = 0; i < n; ++i) {
        if (!platform::WideToAnsi(wide[i], out[i])) {
            out[i] = defaultChar ? *defaultChar : '?';
            if (usedDefault) *usedDefault = TRUE;
        }
    }
    return static_cast<int>(n);
}
