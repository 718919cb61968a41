#pragma once
// 16-bit text and the ANSI code page (Windows-1252), where text leaves UTF-16.
#include "platform/win/types.h"

using WCHAR = char16_t;  // 16-bit, as on Windows: buffer sizes in bytes stay what callers expect
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

constexpr UINT CP_ACP = 0;

// Characters the code page cannot hold become '?' (or *defaultChar). With a null output or
// size 0 it returns the size needed (counting the NUL when length is -1).
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault);

namespace platform {
// One byte of the code page as UTF-16. The five bytes the code page leaves unassigned come out
// as the C1 control of the same value.
char16_t AnsiToWide(unsigned char c);
// The code page's byte for a UTF-16 character; false when the code page has none.
bool WideToAnsi(char16_t c, char& out);
}  // namespace platform
