// libFuzzer target over the reader of recorded USB sessions (--sim replay:FILE, kestrun-dfu
// recording redact): a file from the field is refused with a reason or read whole, never crashed on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/usb/recording_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::usb::UsbRecording recording;
    std::string error;
    const bool read = platform::usb::ParseRecording(text, recording, error);
    // Taken in small pieces, as a file is, the text reads the same or is refused for the same reason.
    {
        platform::usb::UsbRecording inPieces;
        std::string why;
        const bool again = platform::usb::ParseRecording(text, inPieces, why, 1 + size % 61);
        if (again != read || why != error ||
            (read && platform::usb::RecordingJson(inPieces) != platform::usb::RecordingJson(recording)))
            __builtin_trap();
    }
    if (!read) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // What was read is written back as a recording that reads the same; redaction keeps it one.
    const std::string written = platform::usb::RecordingJson(recording);
    platform::usb::UsbRecording again;
    if (!platform::usb::ParseRecording(written, again, error) || platform::usb::RecordingJson(again) != written)
        __builtin_trap();
    platform::usb::RedactRecording(again);
    if (!platform::usb::ParseRecording(platform::usb::RecordingJson(again), recording, error)) __builtin_trap();
    for (const auto& e : recording.events) (void)platform::usb::DescribeRequest(e);
    return 0;
}
