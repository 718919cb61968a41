#pragma once
// The SPC descriptor cache: the device's standard descriptors, each instance's interface,
// endpoint and functional descriptors, and the descriptor strings, kept from the last enumeration.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/usb_records.h"
#include "contracts/spc_ioctl.h"
#include "contracts/spc_protocol.h"

constexpr std::size_t SPC_TEXT_FIELD = 50;  // 49 characters and the terminator
constexpr std::size_t SPC_PATH_LENGTH = 15;

// What an interface string holds until it has been read; its first byte never matches the marker.
inline constexpr char SPC_UNREAD_INTERFACE[] = "@QRN2003";

struct SpcInterfaceEntry {
    char path[SPC_PATH_LENGTH + 1] = {};
    char interfaceString[SPC_TEXT_FIELD] = {};
    USB_INTERFACE_DESCRIPTOR interfaceDescriptor{};
    USB_ENDPOINT_DESCRIPTOR endpointDescriptor{};       // bLength 0: none
    SPC_FUNCTIONAL_DESCRIPTOR functionalDescriptor{};   // bLength 0: none
};

struct SpcDescriptorCache {
    USB_DEVICE_DESCRIPTOR device{};
    USB_CONFIGURATION_DESCRIPTOR configuration{};  // wTotalLength and bNumInterfaces combined
    std::array<SpcInterfaceEntry, SPC_MAX_INSTANCES> instances{};
    char product[SPC_TEXT_FIELD] = {};
    char manufacturer[SPC_TEXT_FIELD] = {};
    char serialNumber[SPC_TEXT_FIELD] = {};
    char configurationString[SPC_TEXT_FIELD] = {};
};

// A raw string descriptor as 8-bit text: the low byte of each code unit from offset 2 up to the
// bytes received, at most 49 characters, terminated.
void SpcStringToText(const UCHAR* descriptor, std::size_t received, char (&text)[SPC_TEXT_FIELD]);

// Parses one instance's configuration descriptor (of 'received' bytes) into 'entry'. Only the
// parts present within the bytes received are written. Returns the Feature Num found, or -1.
int ParseInstanceConfiguration(const UCHAR* configuration, std::size_t received, SpcInterfaceEntry& entry);

// The descriptor dump, one trace line each.
std::vector<std::string> SpcDumpLines(const SpcDescriptorCache& cache, unsigned instanceCount);
