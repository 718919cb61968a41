// Counting the instances, reading the descriptor cache, choosing the main and download
// interfaces, and the dump and string trace made from the cache.
#include <cstring>

#include "spc/spc_device.h"
#include "spc/spc_io.h"

namespace {

// Each instance's configuration reply is capped at 256 bytes. A string descriptor is capped at 255
// bytes, the most its one-byte length can describe.
constexpr DWORD kConfigurationBuffer = 256;
constexpr DWORD kStringBuffer = 255;

}  // namespace

void CSpcDevice::ResetInstanceTable()
{
    const std::string path = CurrentPath();
    for (unsigned i = 0; i < SPC_MAX_INSTANCES; ++i) {
        auto& e = m_cache.instances[i];
        // Every slot gets the path with its digit, the unread marker and bLength 0 on its
        // descriptors, so the dump and SelectMainInterface treat it as not read.
        std::snprintf(e.path, sizeof e.path, "%s", WithDigit(path, i).c_str());
        std::snprintf(e.interfaceString, sizeof e.interfaceString, "%s", SPC_UNREAD_INTERFACE);
        e.interfaceDescriptor.bLength = 0;
        e.endpointDescriptor.bLength = 0;
        e.functionalDescriptor.bLength = 0;
    }
}

DWORD CSpcDevice::CountInstances()
{
    auto count = [](const std::string& path) {
        DWORD n = 0;
        while (n < SPC_MAX_INSTANCES && CSpcHandle(WithDigit(path, n)).IsOpen()) ++n;
        return n;
    };
    DWORD n = count(CurrentPath());
    if (n == 0) {
        std::string dash = CurrentPath();
        // With no instance in the current form, the form character is replaced by '-'. All paths
        // switch to that form only if it finds an instance.
        dash[SPC_PATH_FORM_CHAR] = '-';
        n = count(dash);
        if (n) SwitchPathsToDashForm();
    }
    std::lock_guard lock(m_pathLock);
    // With a count of 0, the previous feature table is kept.
    if (n) m_FeatureNumbers.assign(n, 0);
    return n;
}

bool CSpcDevice::ReadString(HANDLE h, BYTE index, char (&text)[SPC_TEXT_FIELD])
{
    SPC_DESCRIPTOR_REQUEST request{index, 0, USB_LANGUAGE_ID_EN_US};
    BYTE buffer[kStringBuffer] = {};
    // The request travels at the start of the same buffer that receives the reply.
    std::memcpy(buffer, &request, sizeof request);
    DWORD received = 0;
    // Fewer than 2 bytes means not even the length and type header came back.
    if (!DeviceIoControl(h, IOCTL_SPC_GET_STRING_DESCRIPTOR, buffer, sizeof request, buffer, sizeof buffer, &received, nullptr) ||
        received < 2)
        return false;  // the previous text stays
    SpcStringToText(buffer, received, text);
    return true;
}

void CSpcDevice::ReadDescriptors()
{
    // The device and configuration descriptors are read through instance 0.
    SetCurrentDigit(0);
    CSpcHandle h(CurrentPath());
    if (!h.IsOpen()) {
        Error("Device Not Present");
        return;
    }
    // Buffers start zeroed and only what came is taken: a read the driver reports as successful
    // with no bytes leaves the cache as it was.
    BYTE device[sizeof(USB_DEVICE_DESCRIPTOR)] = {};
    DWORD received = 0;
    if (!h.Control(IOCTL_SPC_GET_DEVICE_DESCRIPTOR, nullptr, 0, device, sizeof device, &received)) {
        Error("Command Get Descriptor Stalled");
        return;
    }
    // The descriptor is copied only when all 18 bytes came back, and a shorter reply leaves the
    // old one in place.
    if (received >= sizeof device) std::memcpy(&m_cache.device, device, sizeof device);
    ReadString(h.Get(), m_cache.device.iManufacturer, m_cache.manufacturer);
    // The product string is read at index 2, whatever iProduct holds.
    ReadString(h.Get(), 2, m_cache.product);
    ReadString(h.Get(), m_cache.device.iSerialNumber, m_cache.serialNumber);

    BYTE configuration[kConfigurationBuffer] = {};
    if (!h.Control(IOCTL_SPC_GET_CONFIG_DESCRIPTOR, nullptr, 0, configuration, sizeof configuration, &received)) {
        Error("Command Get Configuration Stalled", "Control pipe Stall");
        return;
    }
    if (received >= sizeof(USB_CONFIGURATION_DESCRIPTOR))
        std::memcpy(&m_cache.configuration, configuration, sizeof(USB_CONFIGURATION_DESCRIPTOR));
    // Read aside and put in place under the lock the workflows read it with.
    decltype(m_cache.configurationString) text = {};
    ReadString(h.Get(), m_cache.configuration.iConfiguration, text);
    {
        std::lock_guard lock(m_pathLock);
        std::memcpy(m_cache.configurationString, text, sizeof text);
    }
    // Instance 0's handle is closed before each instance is opened in turn.
    h.Close();

    const DWORD count = m_nInstances;
    DWORD total = 0;
    for (DWORD i = 0; i < count && i < SPC_MAX_INSTANCES; ++i) {
        SetCurrentDigit(i);
        CSpcHandle instance(CurrentPath());
        std::memset(configuration, 0, sizeof configuration);
        received = 0;
        // A failure on any instance ends the walk: the combined length, the interface count and
        // the download index are then left as they were.
        if (!instance.IsOpen() ||
            !instance.Control(IOCTL_SPC_GET_CONFIG_DESCRIPTOR, nullptr, 0, configuration, sizeof configuration, &received)) {
            Error("Command Get Configuration Stalled", "Control pipe Stall");
            return;
        }
        total += received;
        // The cache slot comes from m_nParseIndex, not from i, and this code never resets it. Once
        // it reaches SPC_MAX_INSTANCES, replies are counted but not stored.
        const BYTE index = m_nParseIndex++;
        if (index < SPC_MAX_INSTANCES) {
            auto& entry = m_cache.instances[index];
            const std::string path = CurrentPath();
            std::snprintf(entry.path, sizeof entry.path, "%s", path.c_str());
            int feature = ParseInstanceConfiguration(configuration, received, entry);
            if (feature >= 0) {
                std::lock_guard lock(m_pathLock);
                if (index < m_FeatureNumbers.size()) m_FeatureNumbers[index] = static_cast<WORD>(feature);
            }
            // The interface string is read only when the reply covers at least a configuration and
            // an interface descriptor.
            if (received >= sizeof(USB_CONFIGURATION_DESCRIPTOR) + sizeof(USB_INTERFACE_DESCRIPTOR))
                ReadString(instance.Get(), entry.interfaceDescriptor.iInterface, entry.interfaceString);
        }
    }
    if (count) {
        // Each instance's reply repeats the 9-byte configuration header, so all but one copy is
        // taken off. For example, replies of 32 and 25 bytes give 57 - 9 = 48.
        m_cache.configuration.wTotalLength = static_cast<USHORT>(total - (count - 1) * sizeof(USB_CONFIGURATION_DESCRIPTOR));
        m_cache.configuration.bNumInterfaces = static_cast<UCHAR>(count);
    }
    const auto features = FeatureNumbers();
    // The last instance reporting the download feature wins. With none, m_wDownloadIndex keeps its
    // previous value.
    for (DWORD i = 0; i < count && i < features.size(); ++i)
        if (features[i] == SPC_FEATURE_DOWNLOAD) m_wDownloadIndex = static_cast<WORD>(i);
}

void CSpcDevice::SelectMainInterface()
{
    for (unsigned i = 0; i < SPC_MAX_INSTANCES; ++i) {
        const auto& e = m_cache.instances[i];
        // The first slot whose interface string starts with the marker gives the main path. With
        // no match, m_strMainPath is unchanged.
        if (std::memcmp(e.interfaceString, SPC_MAIN_MARKER, SPC_MAIN_MARKER_LENGTH) == 0) {
            std::lock_guard lock(m_pathLock);
            m_strMainPath = e.path;
            return;
        }
    }
}

// Copies 18 bytes, the size of the 'out' array.
void CSpcDevice::GetDeviceDescriptor(BYTE (&out)[18]) const { std::memcpy(out, &m_cache.device, sizeof out); }

USB_DEVICE_DESCRIPTOR CSpcDevice::DeviceDescriptor() const { return m_cache.device; }

CString CSpcDevice::TraceStrings()
{
    Trace(m_cache.manufacturer);
    Trace(m_cache.product);
    Trace(m_cache.serialNumber);
    Trace(m_cache.configurationString);
    for (DWORD i = 0; i < m_nInstances && i < SPC_MAX_INSTANCES; ++i) Trace(m_cache.instances[i].interfaceString);
    return CString(m_cache.configurationString);
}

void CSpcDevice::DumpDescriptors()
{
    for (const auto& line : SpcDumpLines(m_cache, m_nInstances)) Trace(line.c_str());
}

void CSpcDevice::GetFeatureDescriptor(BYTE type, WORD interfaceIndex, BYTE* buffer, DWORD length)
{
    CSpcHandle h(CurrentPath());
    if (!h.IsOpen()) {
        Error("Device Not Present");
        return;
    }
    SPC_DESCRIPTOR_REQUEST request{type, 0, interfaceIndex};
    // Input and output share the driver's buffer: the request travels in a copy of its own.
    std::vector<BYTE> io(length > sizeof request ? length : sizeof request, 0);
    std::memcpy(io.data(), &request, sizeof request);
    DWORD received = 0;
    if (!h.Control(IOCTL_SPC_GET_DESCRIPTOR, io.data(), sizeof request, io.data(), length, &received)) {
        Error("Command Get feature descriptor Stalled");
        return;
    }
    // Only what came back is copied, never more than 'length'. The rest of the caller's buffer is
    // left untouched.
    std::memcpy(buffer, io.data(), received < length ? received : length);
}
