// One SPC printer is served at a time. The instances of every printer are numbered in one row,
// each printer's interfaces in their order; an instance whose interface number does not follow
// the one before it is the first of another printer's. The first printer keeps the instances
// up to there, and each further printer is named once in the trace.
#include <cstring>

#include "spc/spc_device.h"
#include "spc/spc_io.h"

namespace {

constexpr DWORD kConfigurationBuffer = 256;
constexpr std::size_t kInterfaceNumberOffset = sizeof(USB_CONFIGURATION_DESCRIPTOR) + 2;

// The interface number of an instance, or -1 when it cannot be read.
int InterfaceNumber(const CSpcHandle& h)
{
    BYTE configuration[kConfigurationBuffer] = {};
    DWORD received = 0;
    if (!h.Control(IOCTL_SPC_GET_CONFIG_DESCRIPTOR, nullptr, 0, configuration, sizeof configuration, &received) ||
        received <= kInterfaceNumberOffset)
        return -1;
    return configuration[kInterfaceNumberOffset];
}

}  // namespace

DWORD CSpcDevice::ServedInstances(DWORD count)
{
    std::vector<DWORD> firsts;  // the first instance of each further printer
    int previous = -1;
    for (DWORD i = 0; i < count; ++i) {
        const int number = InterfaceNumber(CSpcHandle(WithDigit(CurrentPath(), i)));
        if (i > 0 && number >= 0 && previous >= 0 && number <= previous) firsts.push_back(i);
        if (number >= 0) previous = number;
    }
    if (firsts.empty()) return count;
    for (DWORD first : firsts) TellFurtherPrinter(WithDigit(CurrentPath(), first));
    std::lock_guard lock(m_pathLock);
    if (m_FeatureNumbers.size() > firsts.front()) m_FeatureNumbers.resize(firsts.front());
    return firsts.front();
}

void CSpcDevice::TellFurtherPrinter(const std::string& path)
{
    CSpcHandle h(path);
    if (!h.IsOpen()) return;
    USB_DEVICE_DESCRIPTOR device{};
    DWORD received = 0;
    char product[SPC_TEXT_FIELD] = {};
    char serial[SPC_TEXT_FIELD] = {};
    if (h.Control(IOCTL_SPC_GET_DEVICE_DESCRIPTOR, nullptr, 0, &device, sizeof device, &received) && received >= sizeof device) {
        ReadString(h.Get(), 2, product);
        ReadString(h.Get(), device.iSerialNumber, serial);
    }
    // Once for each printer: enumerations of the served one come again and again.
    if (!m_toldFurther.insert(path + "|" + serial).second) return;
    std::string line = "Another SPC printer is attached: ";
    line += product[0] ? product : "unnamed";
    if (serial[0]) line += std::string(", serial ") + serial;
    line += " (" + path + "). One SPC printer is served at a time.";
    Trace(line.c_str());
}
