#pragma once
// The descriptor tables of a simulated DFU printer, made from its configuration and the face it
// shows: device descriptor, configuration (interface + DFU functional descriptor + any extra
// vendor descriptors) and the string texts.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_config.h"

namespace sim {

constexpr std::uint8_t SIM_STRING_MANUFACTURER = 1;
constexpr std::uint8_t SIM_STRING_PRODUCT = 2;
constexpr std::uint8_t SIM_STRING_SERIAL = 3;
constexpr std::uint8_t SIM_STRING_INTERFACE = 4;
constexpr std::uint8_t SIM_DFU_INTERFACE_NUMBER = 0;
constexpr std::uint8_t SIM_CONFIGURATION_VALUE = 1;

std::vector<std::uint8_t> BuildDeviceDescriptor(const SimDfuConfig& config, PrinterFace face);
std::vector<std::uint8_t> BuildConfigurationDescriptor(const SimDfuConfig& config, PrinterFace face);
// "Tarrow DFU v08" (BSP), "Tarrow BOOT v01" (boot loader), "Tarrow RUN v1.20" (run time), unless
// the configuration names its own interface string.
std::string InterfaceText(const SimDfuConfig& config, PrinterFace face, bool bootLoaderRunning);
// Text of string descriptor 'index' (1..4); empty if there is none.
std::string StringText(const SimDfuConfig& config, PrinterFace face, bool bootLoaderRunning, std::uint8_t index);
// The string descriptor bytes (UTF-16LE of 8-bit text); index 0 is the language list.
std::vector<std::uint8_t> BuildStringDescriptor(const std::string& text);
std::vector<std::uint8_t> BuildLanguageDescriptor();

}  // namespace sim
