/*
 * Maps protocol values to fixed display texts through four constant tables, each searched in order
 * by Find.
 */
#include "spc/spc_vocabulary.h"

#include <iterator>

namespace {

// The key type follows the table: 16-bit unsigned for states and errors, signed 8-bit for report
// types, unsigned 8-bit for reject reasons.
template <typename K>
struct Text {
    K value;
    const char* text;
};

constexpr Text<std::uint16_t> kStates[] = {
    {SPC_STATE_NORMAL_RUNTIME, "Normal Run time mode"},
    {SPC_STATE_DETACH_RECEIVED, "Recieved Detach command"},
    {SPC_STATE_UPGRADE_IDLE, "Upgrade Idle"},
    {SPC_STATE_PROCESSING_DOWNLOAD, "Processing download Request"},
    {SPC_STATE_READY_FOR_NEXT_BLOCK, "Ready for next Block"},
    {SPC_STATE_AUTHENTICATING, "Authentication in Progress"},
    {SPC_STATE_MANIFESTATION, "Manifestation Phase"},
    {SPC_STATE_WAIT_USB_RESET, "Wait for USB Reset"},
    {SPC_STATE_UPLOADING, "Uploading the firmware"},
    {SPC_STATE_ERROR, "Error"},
};
// This checks only the count, SPC_STATE_ERROR + 1 entries; it does not prove that the values run 0
// to SPC_STATE_ERROR with none twice.
static_assert(std::size(kStates) == SPC_STATE_ERROR + 1, "one text per download state");

constexpr Text<std::uint16_t> kErrors[] = {
    {SPC_ERROR_INVALID_BLOCK_NUMBER, "Invalid Block Number"},
    {SPC_ERROR_INVALID_FILE, "Invalid File"},
    {SPC_ERROR_FILE_TOO_BIG, "File Size too big"},
    {SPC_ERROR_DOWNLOAD_INCOMPLETE, "Download incomplete"},
    {SPC_ERROR_AUTHENTICATION, "Authentication failed"},
    {SPC_ERROR_CORRUPT_FIRMWARE, "Corrupt Firmware"},
    {SPC_ERROR_MEMORY, "Memory error"},
    {SPC_ERROR_UNSPECIFIED, "Unspecified error"},
};

// Keyed by a signed 8-bit value, so SpcReportTypeName takes std::int8_t.
constexpr Text<std::int8_t> kReportTypes[] = {
    {SPC_REPORT_COMMAND_REJECTED, "Command Rejected"},
    {SPC_REPORT_STATUS, "Status"},
    {SPC_REPORT_EVENT, "Event"},
    {SPC_REPORT_BULK_REJECTED, "Bulk Rejected"},
    {SPC_REPORT_CRC, "CRC"},
    {SPC_REPORT_SHA1_DIGEST, "SHA-1 Digest"},
};

constexpr Text<std::uint8_t> kReasons[] = {
    {SPC_REJECT_INVALID_REQUEST_TYPE, "Invalid request type"},
    {SPC_REJECT_INVALID_REQUEST, "Invalid request"},
    {SPC_REJECT_INVALID_WVALUE, "Invalid wValue"},
    {SPC_REJECT_INVALID_INTERFACE, "Invalid Interface number"},
    {SPC_REJECT_LENGTH_MISMATCH, "Length Mismatch"},
    {SPC_REJECT_INVALID_HEADER, "Invalid Header"},
    {SPC_REJECT_INVALID_PAYLOAD, "Invalid Payload"},
    {SPC_REJECT_MESSAGE_TOO_LONG, "Message too long"},
    {SPC_REJECT_FEATURE_BUSY, "Feature busy"},
    {SPC_REJECT_FEATURE_IN_TILT, "Feature in tilt"},
    {SPC_REJECT_FEATURE_IN_SELF_TEST, "Feature in Self Test"},
    {SPC_REJECT_WRONG_CONTEXT, "Wrong Context"},
};

// K is deduced from both the table and the value, so the value's type must match the table's key
// type exactly or the call does not compile. The first matching row wins.
template <typename K, std::size_t N>
const char* Find(const Text<K> (&table)[N], K value)
{
    for (const auto& t : table)
        if (t.value == value) return t.text;
    // A value outside the table gives the empty string rather than nullptr, so callers can print
    // the result without a check.
    return "";
}

}  // namespace

// Each wrapper's parameter already has its table's key type, so Find's deduction agrees.
const char* SpcStateName(std::uint16_t state) { return Find(kStates, state); }
const char* SpcReportTypeName(std::int8_t type) { return Find(kReportTypes, type); }
const char* SpcRejectReasonText(std::uint8_t reason) { return Find(kReasons, reason); }
// This one searches the error table (kErrors), not the state table, although its parameter is
// named state.
const char* SpcErrorStateName(std::uint16_t state) { return Find(kErrors, state); }
