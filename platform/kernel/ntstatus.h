/*
 * NT status values are kept as signed 32-bit LONGs, so the severity tests only need a sign check
 * or a look at the top two bits. Constants above 0x7FFFFFFF go through MakeNtStatus, which turns
 * them into the negative LONG with the same bits.
 */
#pragma once
// NT status values: the result of every kernel request. Severity lives in the top two bits
// (00 success, 01 informational, 10 warning, 11 error).
#include "platform/win/types.h"

using NTSTATUS = LONG;

// Any value with the top bit clear counts as success, and that includes informational codes.
// STATUS_PENDING (0x103) and STATUS_TIMEOUT (0x102) pass this test. Warnings such as
// STATUS_BUFFER_OVERFLOW are negative, so they fail it.
constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }
// The cast to ULONG keeps the shift from copying the sign bit. For example, 0xC0000016 >> 30 gives
// 3 (error), where an arithmetic shift of the LONG would give -1 and match no severity.
constexpr bool NT_INFORMATION(NTSTATUS s) { return (static_cast<ULONG>(s) >> 30) == 1; }
constexpr bool NT_WARNING(NTSTATUS s) { return (static_cast<ULONG>(s) >> 30) == 2; }
constexpr bool NT_ERROR(NTSTATUS s) { return (static_cast<ULONG>(s) >> 30) == 3; }

// The unsigned literal becomes the LONG with the same 32 bits, so error and warning codes come out
// negative for NT_SUCCESS.
constexpr NTSTATUS MakeNtStatus(ULONG v) { return static_cast<NTSTATUS>(v); }

constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// This has error severity, yet IoCompleteRequest reads it from a completion routine as a signal to
// stop walking the stack rather than as a failure.
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = MakeNtStatus(0xC0000016);
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = MakeNtStatus(0x80000005);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = MakeNtStatus(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = MakeNtStatus(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_HANDLE = MakeNtStatus(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = MakeNtStatus(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = MakeNtStatus(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = MakeNtStatus(0xC0000010);
constexpr NTSTATUS STATUS_NO_MEMORY = MakeNtStatus(0xC0000017);
constexpr NTSTATUS STATUS_ACCESS_DENIED = MakeNtStatus(0xC0000022);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = MakeNtStatus(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = MakeNtStatus(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = MakeNtStatus(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = MakeNtStatus(0xC0000035);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = MakeNtStatus(0xC0000043);
constexpr NTSTATUS STATUS_DELETE_PENDING = MakeNtStatus(0xC0000056);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = MakeNtStatus(0xC000009A);
constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = MakeNtStatus(0xC000009C);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = MakeNtStatus(0xC000009D);
constexpr NTSTATUS STATUS_IO_TIMEOUT = MakeNtStatus(0xC00000B5);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = MakeNtStatus(0xC00000BB);
constexpr NTSTATUS STATUS_CANCELLED = MakeNtStatus(0xC0000120);
constexpr NTSTATUS STATUS_DEVICE_REMOVED = MakeNtStatus(0xC00002B6);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = MakeNtStatus(0xC0000184);

// Win32 error a failing user-mode call reports for a status (one table, in ntstatus.cpp).
DWORD RtlNtStatusToDosError(NTSTATUS status);
