// libFuzzer target over what the SPC access object takes from the printer: string descriptors,
// an instance's configuration descriptor (interface, endpoint and functional descriptors), the
// descriptor dump of a filled cache, and the interrupt reports the report reader decodes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The report decoding is private to the access object; the fuzzer reaches it the way the report
// reader does, without a printer behind it.
#define private public
#include "spc/spc_device.h"
#undef private

namespace {

// An event report makes the object start its acknowledgement thread towards the printer; there is
// none here, so such reports go through the status walk alone.
void DecodeReport(CSpcDevice& device, std::vector<BYTE> report, WORD downloadIndex)
{
    device.m_wDownloadIndex = downloadIndex;
    device.m_wState = 0;
    if (report.size() >= 8 && static_cast<signed char>(report[7]) == SPC_REPORT_EVENT) {
        device.WalkStatusItems(report.data(), static_cast<DWORD>(report.size()));
        return;
    }
    device.HandleReport(report.data(), static_cast<DWORD>(report.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every decoder reads the same bytes; the first one also steers the dump and the report walk.
    const BYTE steer = size ? data[0] : 0;

    char text[SPC_TEXT_FIELD];
    SpcStringToText(data, size, text);
    if (std::strlen(text) >= SPC_TEXT_FIELD) __builtin_trap();

    SpcDescriptorCache cache;
    std::memcpy(cache.configurationString, text, sizeof text);
    const int feature = ParseInstanceConfiguration(data, size, cache.instances[steer % SPC_MAX_INSTANCES]);
    if (feature < -1 || feature > 0xFFFF) __builtin_trap();
    // The device and configuration records as the cache takes them from a long enough read.
    if (size >= sizeof cache.device) std::memcpy(&cache.device, data, sizeof cache.device);
    if (size >= sizeof cache.configuration) std::memcpy(&cache.configuration, data, sizeof cache.configuration);
    SpcDumpLines(cache, steer);

    static CSpcDevice device;
    std::vector<BYTE> report(data, data + size);
    DecodeReport(device, report, steer & 0x80 ? SPC_NO_DOWNLOAD_INTERFACE : static_cast<WORD>(steer & 7));
    if (size >= 7) DecodeReport(device, report, report[6]);
    return 0;
}
