#pragma once
// The composite parent's split of a configuration: one view per interface, made of the
// configuration header and that interface's own descriptors (every alternate setting, its
// endpoints and class descriptors), with wTotalLength and bNumInterfaces set for the view.
#include <vector>

#include "platform/win/types.h"

namespace platform::usb {

struct InterfaceView {
    UCHAR interfaceNumber = 0;
    UCHAR interfaceClass = 0;     // of alternate setting 0 (or the first setting seen)
    UCHAR interfaceSubClass = 0;
    UCHAR interfaceProtocol = 0;
    std::vector<BYTE> configuration;  // header + the interface's descriptors
};

// A device is split when it declares its class per interface (bDeviceClass 0) and its
// configuration has more than one interface.
bool IsComposite(const std::vector<BYTE>& deviceDescriptor, const std::vector<BYTE>& configuration);

// One view per interface number, in the order the interfaces appear. Descriptors in front of the
// first interface (an interface association, for example) belong to no view. Empty if the
// configuration is malformed.
std::vector<InterfaceView> SplitConfiguration(const std::vector<BYTE>& configuration);

}  // namespace platform::usb
