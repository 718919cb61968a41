// libFuzzer target over the HID report-descriptor parser that sizes a device's reports for its
// capabilities: arbitrary items, long items, push/pop, nested collections, report IDs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/hid/hid_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<BYTE> descriptor(data, data + size);
    const auto summary = platform::hid::ParseReportDescriptor(descriptor);
    // A report kind that is present holds at least its ID byte and one byte of data.
    for (USHORT length : {summary.inputLength, summary.outputLength, summary.featureLength})
        if (length == 1) __builtin_trap();
    return 0;
}
