#pragma once
// Scalar and string vocabulary of the driver model.
#include <cstring>

#include "platform/win/types.h"
#include "platform/kernel/ntstatus.h"

using WCHAR = char16_t;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using CCHAR = char;
using CSHORT = SHORT;
using PCHAR = char*;
using PUSHORT = USHORT*;
using PLONG = LONG*;
using KPROCESSOR_MODE = CCHAR;
using KIRQL = UCHAR;
using DEVICE_TYPE = ULONG;

constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr CCHAR IO_NO_INCREMENT = 0;

union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// Counted wide string. Length and MaximumLength are in bytes; Buffer need not be terminated.
// Plain data, so it can live in a zeroed device extension.
struct UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// Points 'target' at 'source' (a terminated string, or null for an empty string); no copy.
void RtlInitUnicodeString(PUNICODE_STRING target, PCWSTR source);
// Frees a string that the kernel allocated for the caller (IoRegisterDeviceInterface).
void RtlFreeUnicodeString(PUNICODE_STRING string);

inline void RtlCopyMemory(void* d, const void* s, SIZE_T n) { std::memcpy(d, s, n); }
inline void RtlMoveMemory(void* d, const void* s, SIZE_T n) { std::memmove(d, s, n); }
inline void RtlZeroMemory(void* d, SIZE_T n) { std::memset(d, 0, n); }
inline void RtlFillMemory(void* d, SIZE_T n, UCHAR v) { std::memset(d, v, n); }

// Pool memory. Every allocation is freed with ExFreePool / ExFreePoolWithTag.
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
inline PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) { return ExAllocatePoolWithTag(type, bytes, 0); }
void ExFreePool(PVOID p);
inline void ExFreePoolWithTag(PVOID p, ULONG) { ExFreePool(p); }
