#pragma once
// The descriptors of the simulated SPC printer, built once from its configuration.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/spc/sim_spc_config.h"

namespace sim {

constexpr std::uint8_t SPC_INTERFACE_CLASS = 0xFF;
constexpr std::uint16_t SPC_FEATURE_PRINTER = 2;  // Feature Num of the printer interface
constexpr std::uint8_t SPC_STRING_MANUFACTURER = 1;
constexpr std::uint8_t SPC_STRING_PRODUCT = 2;
constexpr std::uint8_t SPC_STRING_SERIAL = 3;
constexpr std::uint8_t SPC_STRING_CONFIGURATION = 4;
constexpr std::uint8_t SPC_STRING_FIRST_INTERFACE = 5;

struct SpcDescriptorSet {
    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> configuration;
    std::map<std::uint8_t, std::string> strings;  // index -> text (index 0: the language list)
    std::vector<std::uint8_t> endpointOfInterface;  // endpoint address per interface (0: none)
};

// Identity values are taken from the configuration (already resolved against the model).
SpcDescriptorSet BuildSpcDescriptors(const SimSpcConfig& config);
// The raw string descriptor of 'text' (each Windows-1252 byte one UTF-16 code unit).
std::vector<std::uint8_t> SpcStringDescriptor(const std::string& text);
// The type-0x42 feature descriptor of an interface.
std::vector<std::uint8_t> SpcFeatureDescriptor(bool download, std::uint16_t blockSize);

}  // namespace sim
