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
