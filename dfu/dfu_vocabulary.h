#pragma once
// The panel's DFU vocabulary: its result codes, and the texts of the DFU 1.1 states and statuses
// (contracts/dfu_class.h), each in one table.
#include "contracts/dfu_class.h"
#include "platform/win/types.h"

constexpr DWORD DFU_RESULT_OK = 0x12340000;

// Results of the panel's DFU operations. A failed driver call is 0, never a code of its own,
// except one that failed because the device is gone: DFU_RESULT_NOT_PRESENT.
constexpr DWORD DFU_RESULT_INVALID_CODE = 0x12340002;
constexpr DWORD DFU_RESULT_NOT_PRESENT = 0x12340005;
constexpr DWORD DFU_RESULT_NO_SELECTION = 0x1234000B;
// The technician stopped the update loop while the download ran: the image was not sent whole.
constexpr DWORD DFU_RESULT_STOPPED = 0x1234000C;
constexpr DWORD DFU_RESULT_UNEXPECTED_STATE_BASE = 0x1234001F;

// A transfer engine met a state or status it did not expect; code is that state or bStatus.
constexpr DWORD DfuUnexpectedState(DWORD code) { return DFU_RESULT_UNEXPECTED_STATE_BASE + code * 0x1000; }

// The catch-all entries of the text tables: a device that answers a state or status past the
// DFU 1.1 vocabulary reads as this.
constexpr BYTE DFU_STATE_INVALID = DFU_STATE_COUNT;    // 11 and above
constexpr BYTE DFU_STATUS_INVALID = DFU_STATUS_COUNT;  // 16 and above

// Texts of the tables; values past the catch-all read as the catch-all.
const char* DfuStatusText(DWORD status);
const char* DfuStateText(DWORD state);
