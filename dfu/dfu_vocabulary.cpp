/*
 * Maps DFU status and state codes to the texts a technician reads. Each vocabulary is one table
 * indexed by the code itself, ending in a catch-all entry. Each lookup clamps its argument to that
 * catch-all, so any value a device sends lands on some text. The static asserts tie each table's
 * length to its catch-all code at build time.
 */
#include "dfu/dfu_vocabulary.h"

#include <iterator>

namespace {

// One table entry. The lookups index by position and read only `text`, so `code` records which
// code the entry is meant for and is never consulted.
struct CodeText {
    BYTE code;
    const char* text;
};

// Indexed directly by the code: entry i has code i.
constexpr CodeText kStatusTable[] = {
    {DFU_STATUS_OK, "No error condition is present."},
    {DFU_STATUS_errTARGET, "File is not targeted for use by this device."},
    {DFU_STATUS_errFILE, "File is for this device but fails some vendor-specific verification test."},
    {DFU_STATUS_errWRITE, "Device is unable to write memory."},
    {DFU_STATUS_errERASE, "Memory erase function failed."},
    {DFU_STATUS_errCHECK_ERASED, "Memory erase check failed."},
    {DFU_STATUS_errPROG, "Program memory function failed."},
    {DFU_STATUS_errVERIFY, "Programmed memory failed verification."},
    {DFU_STATUS_errADDRESS, "Cannot program memory due to received address that is out of range."},
    {DFU_STATUS_errNOTDONE, "Received DFU_DNLOAD with wLength=0, but device does not think it has all of data yet."},
    {DFU_STATUS_errFIRMWARE, "Device's firmware is corrupt. It cannot return to run-time (non-DFU) operation."},
    {DFU_STATUS_errVENDOR, "iString indicates a vendor-specific error."},
    {DFU_STATUS_errUSBR, "Device detected unexpected USB reset signaling."},
    {DFU_STATUS_errPOR, "Device detected unexpected power on reset."},
    {DFU_STATUS_errUNKNOWN, "Some thing went wrong, but the device does not know what it was."},
    {DFU_STATUS_errSTALLEDPKT, "Device stalled an unexpected request."},
    {DFU_STATUS_INVALID, "Received Invalid status from device."},
};

// Indexed like the status table: position i holds state i, and the last entry, DFU_STATE_INVALID,
// is the catch-all.
constexpr CodeText kStateTable[] = {
    {DFU_STATE_appIDLE, "Device is running its normal application."},
    {DFU_STATE_appDETACH,
     "Device is running its normal application, has received the DFU_DETACH request, and is waiting for a USB reset."},
    {DFU_STATE_dfuIDLE, "Device is operating in the DFU mode and is waiting for request."},
    {DFU_STATE_dfuDNLOAD_SYNC,
     "Device has received a block and is waiting for the host to solicit the status via DFU_GETSTATUS."},
    {DFU_STATE_dfuDNBUSY, "Device is programming a control-write block into its nonvolatile memories."},
    {DFU_STATE_dfuDNLOAD_IDLE, "Device is processing a download operation. Expecting DFU_DNLOAD requests."},
    {DFU_STATE_dfuMANIFEST_SYNC,
     "Device has received the final block of firmware from the host and is waiting for receipt of DFU_GETSTATUS to "
     "begin manifestation phase; or device has completed the manifestation phase and is waiting for receipt of "
     "DFU_GETSTATUS."},
    {DFU_STATE_dfuMANIFEST, "Device is in Manifestation phase."},
    {DFU_STATE_dfuMANIFEST_WAIT_RESET,
     "Device has programmed its memories and is waiting for a USB reset or a power on reset."},
    {DFU_STATE_dfuUPLOAD_IDLE, "The device is processing an upload operation. Expecting DFU_UPLOAD requests."},
    {DFU_STATE_dfuERROR, "An error has occured. Awaiting the DFU_CLRSTATUS request."},
    {DFU_STATE_INVALID, "Received Invalid state from device."},
};

// A missing or extra entry fails the build. Otherwise a clamped index of DFU_STATUS_INVALID could
// read past the array or land on the wrong text.
static_assert(std::size(kStatusTable) == DFU_STATUS_INVALID + 1);
static_assert(std::size(kStateTable) == DFU_STATE_INVALID + 1);

}  // namespace

// Any status above DFU_STATUS_INVALID is clamped to it. For example, 20 reads entry 16, "Received
// Invalid status from device.", while 5 reads entry 5 directly.
const char* DfuStatusText(DWORD status)
{
    return kStatusTable[status > DFU_STATUS_INVALID ? DWORD{DFU_STATUS_INVALID} : status].text;
}

// Clamps the same way as DfuStatusText, so a state beyond the catch-all yields "Received Invalid
// state from device."
const char* DfuStateText(DWORD state)
{
    return kStateTable[state > DFU_STATE_INVALID ? DWORD{DFU_STATE_INVALID} : state].text;
}
