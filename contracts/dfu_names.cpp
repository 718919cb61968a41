/*
 * Turns DFU request, state and status codes into the standard's names by using the code as an
 * index into a table, and turns a lower-case short name back into a request code by scanning the
 * request table. The tables are in enum order, so the index of a row is its code, and the
 * static_asserts tie each table's length to the count in contracts/dfu_class.h: adding a code
 * without its text stops the build.
 */
#include "contracts/dfu_names.h"

#include <cstring>
#include <iterator>

namespace {

// One row per request: the standard's name for printing, and the short name matched by
// DfuRequestFromShortName.
struct RequestName {
    const char* text;
    const char* shortName;
};
constexpr RequestName kRequests[] = {
    {"DFU_DETACH", "detach"},   {"DFU_DNLOAD", "dnload"},     {"DFU_UPLOAD", "upload"},
    {"DFU_GETSTATUS", "getstatus"}, {"DFU_CLRSTATUS", "clrstatus"}, {"DFU_GETSTATE", "getstate"},
    {"DFU_ABORT", "abort"},
};

constexpr const char* kStates[] = {
    "appIDLE",          "appDETACH", "dfuIDLE",     "dfuDNLOAD-SYNC",
    "dfuDNBUSY",        "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST",
    "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR",
};

constexpr const char* kStatuses[] = {
    "OK",         "errTARGET", "errFILE",   "errWRITE",    "errERASE",   "errCHECK_ERASED",
    "errPROG",    "errVERIFY", "errADDRESS", "errNOTDONE", "errFIRMWARE", "errVENDOR",
    "errUSBR",    "errPOR",    "errUNKNOWN", "errSTALLEDPKT",
};

// Indexed by the code: one text per value of the vocabulary.
static_assert(std::size(kRequests) == DFU_REQUEST_COUNT);
static_assert(std::size(kStates) == DFU_STATE_COUNT);
static_assert(std::size(kStatuses) == DFU_STATUS_COUNT);

}  // namespace

const char* DfuRequestName(std::uint8_t request)
{
    // The bound check covers every uint8_t, e.g. 3 gives "DFU_GETSTATUS" and 7 or more gives "?".
    return request < std::size(kRequests) ? kRequests[request].text : "?";
}

const char* DfuStateName(std::uint8_t state)
{
    return state < std::size(kStates) ? kStates[state] : "?";
}

const char* DfuStatusName(std::uint8_t status)
{
    return status < std::size(kStatuses) ? kStatuses[status] : "?";
}

bool DfuRequestFromShortName(const char* name, DfuRequestCode& request)
{
    for (std::size_t i = 0; i < std::size(kRequests); ++i) {
        if (std::strcmp(kRequests[i].shortName, name) == 0) {
            // Casting the index is valid because the rows follow the enum order, so row i holds
            // request i.
            request = static_cast<DfuRequestCode>(i);
            return true;
        }
    }
    // The match is exact and case-sensitive ("DNLOAD" fails), and 'request' is left untouched on
    // failure.
    return false;
}

