// libFuzzer target over the --sim SPEC parser: both kinds of device, every key, numbers, versions
// and stall lists, the way KESTRUN (every kind) and kestrun-dfu (DFU printers only) read it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "sim/dfu/sim_option.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string spec(reinterpret_cast<const char*>(data), size);

    std::vector<sim::SimDeviceSpec> devices;
    std::string error;
    const bool any = sim::ParseSimDevices(spec, devices, error);
    // A refusal says why, and attaches nothing.
    if (!any && (error.empty() || !devices.empty())) __builtin_trap();

    std::vector<sim::SimDfuConfig> configs;
    std::string dfuError;
    const bool dfuOnly = sim::ParseSimSpec(spec, configs, dfuError);
    if (!dfuOnly && dfuError.empty()) __builtin_trap();
    // The DFU-only reading accepts exactly the specs of DFU printers that the full one accepts.
    if (dfuOnly && (!any || configs.size() != devices.size())) __builtin_trap();
    if (any && dfuOnly)
        for (const auto& d : devices)
            if (!std::holds_alternative<sim::SimDfuConfig>(d)) __builtin_trap();
    return 0;
}
