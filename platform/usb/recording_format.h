#pragma once
// A recorded USB session (docs/recording.md): the devices a program opened, in the order they
// arrived, and every request each one answered. One file is written by the recorder of the real
// back end, read back by the replay of the simulator and by the redaction of kestrun-dfu.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace platform::usb {

inline constexpr const char* kRecordingFormat = "kestrun-usb-recording";
inline constexpr int kRecordingVersion = 2;
// Data sent in one request is kept whole up to this size; beyond it, its length and SHA-256.
inline constexpr std::uint32_t kRecordingKeptLimit = 64 * 1024;

enum class RecordedKind {
    Arrived,           // a device came onto the bus (the first of a printer, or its next after a re-enumeration)
    Left,              // the device left the bus
    End,               // the recording ended with the device still there
    Control,           // a control transfer on endpoint 0
    Bulk,              // a bulk or interrupt transfer
    Iso,               // an isochronous transfer
    Abort,             // the host aborted an endpoint (not a request: what came before it was cancelled)
    ResetEndpoint,
    SetConfiguration,
    SetInterface,
    ResetPort,
    CyclePort,
};
const char* RecordedKindName(RecordedKind kind);

class RecordingFile;

// Data the host sent: whole, or only its length and digest.
struct RecordedData {
    bool kept = true;
    std::vector<std::uint8_t> bytes;  // when kept (and not left in the file)
    std::uint32_t length = 0;
    std::string sha256;  // when not kept: lower-case hex
    // Kept data of a recording read for a replay stays in its file until it is compared: its
    // base64 text, checked when the file was read, lies at 'textAt' ('textLength' bytes).
    std::shared_ptr<const RecordingFile> file;
    std::uint64_t textAt = 0;
    std::uint32_t textLength = 0;
};

// The kept bytes of 'd' ('length' of them): its own, or read from its file into 'buffer'.
// nullptr when the file no longer holds them as it did when it was read.
const std::vector<std::uint8_t>* KeptBytes(const RecordedData& d, std::vector<std::uint8_t>& buffer);

struct RecordedEvent {
    RecordedKind kind = RecordedKind::Control;
    std::uint64_t number = 0;  // from 1, in the order the answers came
    unsigned device = 0;       // from 1, in the order the devices arrived
    std::uint64_t delayUs = 0; // since the previous event of the file, on the scaled clock

    // Arrived
    unsigned printer = 0;  // from 1: the devices of one printer follow each other
    std::string location;
    std::uint16_t vendorId = 0, productId = 0;

    // Control
    USB_DEFAULT_PIPE_SETUP_PACKET setup{};
    // Bulk, Iso, Abort, ResetEndpoint: the endpoint; SetConfiguration: the value; SetInterface:
    // the interface number (and 'alternate').
    std::uint8_t endpoint = 0;
    std::uint8_t alternate = 0;
    std::uint32_t length = 0;  // Bulk: the length asked for
    RecordedData out;          // Control OUT, Bulk OUT
    std::vector<std::uint8_t> in;  // Control IN, Bulk IN, Iso: what came back
    std::uint32_t transferred = 0;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    std::vector<IsoPacket> packets;  // Iso
    // Bulk, Iso: how many endpoint-0 requests of the device had been answered when this one was,
    // so a replay does not answer a report before the request that made it.
    std::uint64_t after = 0;
    // Bulk, Iso: how many bulk OUT requests of the device had begun when this one was answered
    // (a report the printer sends on taking a block may come back before the block's own
    // answer, never before the block was sent). Version 2; 0 in a version 1 file.
    std::uint64_t afterOut = 0;
};

struct UsbRecording {
    int version = kRecordingVersion;
    std::string program;
    std::uint32_t keptLimit = kRecordingKeptLimit;
    bool complete = false;   // the recording ended properly (false: the last flush of a run cut short)
    bool redacted = false;
    // In blocks, not one array: a long recording is read without copying what it has read so far.
    std::deque<RecordedEvent> events;
};

// One event as the line of the file's "events" array that holds it (no comma, no newline).
std::string RecordedEventJson(const RecordedEvent& event);
// The same, appended to 's' (the recorder's pending text: no copy of the event's data on the way).
void AppendRecordedEventJson(std::string& s, const RecordedEvent& event);
// The document's opening (up to the "events" array's first element) and its closing.
std::string RecordingHead(const UsbRecording& recording);
std::string RecordingTail(bool complete);
// The whole document.
std::string RecordingJson(const UsbRecording& recording);

// Reads a recording. False with 'error' saying what is wrong and where when the text is not one
// (cut short, damaged, another format, a newer version, events that contradict each other).
// The text is taken in pieces of about 'piece' bytes, as a file is.
bool ParseRecording(const std::string& text, UsbRecording& recording, std::string& error,
                    std::size_t piece = 256 * 1024);
// 'leaveData': the kept data of large requests is checked but left in the file, read when it is
// compared (KeptBytes): a replay does not hold a download's data twice, nor decode it before the
// host sends it. The file stays open while the recording lives.
bool LoadRecording(const std::string& path, UsbRecording& recording, std::string& error, bool leaveData = false);

// The serial number strings replaced (same length, every character 'X'), and the data of downloads
// (DFU_DNLOAD blocks, bulk OUT) dropped to their lengths and digests.
void RedactRecording(UsbRecording& recording);

// Text for messages: "control 21 01 0000 0000 1000", "bulk 0x02 4096", "reset port".
std::string DescribeRequest(const RecordedEvent& event);

}  // namespace platform::usb
