#pragma once
// The USB DFU 1.1 class vocabulary that the host, the DFU driver and the printer share: class
// requests, the request types they travel with, states, statuses and the functional
// descriptor's attribute bits. Each side keeps its own texts for them next to its code.
#include "platform/win/types.h"

// Class requests (bRequest), sent to the DFU interface.
enum DfuRequestCode : UCHAR {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};
constexpr unsigned DFU_REQUEST_COUNT = DFU_ABORT + 1;

// bmRequestType of the class requests: class, interface, OUT or IN.
constexpr UCHAR DFU_REQUEST_TYPE_OUT = 0x21;
constexpr UCHAR DFU_REQUEST_TYPE_IN = 0xA1;

// bState values (GETSTATE and the GETSTATUS reply).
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
};
constexpr unsigned DFU_STATE_COUNT = DFU_STATE_dfuERROR + 1;

// bStatus values of the GETSTATUS reply.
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
};
constexpr unsigned DFU_STATUS_COUNT = DFU_STATUS_errSTALLEDPKT + 1;

// bmAttributes of the DFU functional descriptor.
constexpr BYTE DFU_ATTR_BIT_CAN_DNLOAD = 0x01;
constexpr BYTE DFU_ATTR_BIT_CAN_UPLOAD = 0x02;
constexpr BYTE DFU_ATTR_BIT_MANIFESTATION_TOLERANT = 0x04;
constexpr BYTE DFU_ATTR_BIT_WILL_DETACH = 0x08;
