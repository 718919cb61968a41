#pragma once
// The DFU vocabulary of the whole system: the panel's result codes and the DFU 1.1 state and
// status codes, each with its text in one table.
#include "platform/win/types.h"

constexpr DWORD DFU_RESULT_OK = 0x12340000;

// Results of the panel's DFU operations. A failed driver call is 0, never a code of its own.
constexpr DWORD DFU_RESULT_INVALID_CODE = 0x12340002;
constexpr DWORD DFU_RESULT_NOT_PRESENT = 0x12340005;
constexpr DWORD DFU_RESULT_NO_SELECTION = 0x1234000B;
constexpr DWORD DFU_RESULT_UNEXPECTED_STATE_BASE = 0x1234001F;

// A transfer engine met a state or status it did not expect; code is that state or bStatus.
constexpr DWORD DfuUnexpectedState(DWORD code) { return DFU_RESULT_UNEXPECTED_STATE_BASE + code * 0x1000; }

// bState values (GETSTATE and DFUSTATUS).
enum DfuStateCode : BYTE {
    DFU_STATE_appIDLE = 0,
    DFU_STATE_appDETACH = 1,
    DFU_STATE_dfuIDLE = 2,
    DFU_STATE_dfuDNLOAD_SYNC = 3,
    DFU_STATE_dfuDNBUSY = 4,
    DFU_STATE_dfuDNLOAD_IDLE = 5,
    DFU_STATE_dfuMANIFEST_SYNC = 6,
    DFU_STATE_dfuMANIFEST = 7,
    DFU_STATE_dfuMANIFEST_WAIT_RESET = 8,
    DFU_STATE_dfuUPLOAD_IDLE = 9,
    DFU_STATE_dfuERROR = 10,
    DFU_STATE_INVALID = 11,  // catch-all for 11 and above
};

// bStatus values.
enum DfuStatusCode : BYTE {
    DFU_STATUS_OK = 0,
    DFU_STATUS_errTARGET = 1,
    DFU_STATUS_errFILE = 2,
    DFU_STATUS_errWRITE = 3,
    DFU_STATUS_errERASE = 4,
    DFU_STATUS_errCHECK_ERASED = 5,
    DFU_STATUS_errPROG = 6,
    DFU_STATUS_errVERIFY = 7,
    DFU_STATUS_errADDRESS = 8,
    DFU_STATUS_errNOTDONE = 9,
    DFU_STATUS_errFIRMWARE = 10,
    DFU_STATUS_errVENDOR = 11,
    DFU_STATUS_errUSBR = 12,
    DFU_STATUS_errPOR = 13,
    DFU_STATUS_errUNKNOWN = 14,
    DFU_STATUS_errSTALLEDPKT = 15,
    DFU_STATUS_INVALID = 16,  // catch-all for 16 and above
};

// bmAttributes of the DFU functional descriptor.
constexpr BYTE DFU_ATTR_BIT_CAN_DNLOAD = 0x01;
constexpr BYTE DFU_ATTR_BIT_CAN_UPLOAD = 0x02;
constexpr BYTE DFU_ATTR_BIT_MANIFESTATION_TOLERANT = 0x04;
constexpr BYTE DFU_ATTR_BIT_WILL_DETACH = 0x08;

// Texts of the tables; values past the catch-all read as the catch-all.
const char* DfuStatusText(DWORD status);
const char* DfuStateText(DWORD state);
