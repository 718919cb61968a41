// Attached HID devices: their interface records and the provider that opens their paths.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/win/hid/hid_backend.h"
#include "platform/win/hid/hid_ioctl.h"

namespace platform::hid {
namespace {

// Paths are compared case-insensitively by lowering both the stored key and the path looked up.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// One open handle of a HID path.
class HidFile : public DeviceFile {
public:
    // The shared reference keeps the backend alive while this handle is open, even after
    // DetachHidDevice removes it from the provider.
    explicit HidFile(std::shared_ptr<HidDeviceBackend> device) : m_device(std::move(device)) {}

    DWORD Ioctl(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD& returned) override
    {
        returned = 0;
        switch (code) {
        case IOCTL_KHID_GET_ATTRIBUTES: {
            USHORT values[3] = {};
            // The output size is checked before the device is asked, so a short buffer has no
            // effect on the device.
            if (outLength < sizeof values) return ERROR_INSUFFICIENT_BUFFER;
            DWORD e = m_device->GetAttributes(values[0], values[1], values[2]);
            if (e != ERROR_SUCCESS) return e;
            std::memcpy(out, values, sizeof values);
            returned = sizeof values;
            return ERROR_SUCCESS;
        }
        case IOCTL_KHID_GET_REPORT_DESCRIPTOR: {
            std::vector<BYTE> d;
            DWORD e = m_device->GetReportDescriptor(d);
            if (e != ERROR_SUCCESS) return e;
            // A 60-byte descriptor with outLength 32 copies 32 bytes and returns ERROR_MORE_DATA
            // with returned 32.
            returned = std::min<DWORD>(outLength, static_cast<DWORD>(d.size()));
            if (returned) std::memcpy(out, d.data(), returned);
            return returned < d.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
        }
        case IOCTL_KHID_GET_STRING: {
            DWORD which = 0;
            if (inLength < sizeof which) return ERROR_INVALID_PARAMETER;
            std::memcpy(&which, in, sizeof which);
            // Only 0 to 2, the order of HidString, are accepted.
            if (which > static_cast<DWORD>(HidString::SerialNumber)) return ERROR_INVALID_PARAMETER;
            std::u16string text;
            DWORD e = m_device->GetString(static_cast<HidString>(which), text);
            if (e != ERROR_SUCCESS) return e;
            // outLength is rounded down to whole characters: with 7 bytes and text "ABCDE" (12
            // bytes with NUL), 6 bytes are copied with no NUL and the call still succeeds.
            std::size_t bytes = std::min<std::size_t>(outLength / sizeof(char16_t) * sizeof(char16_t),
                                                      (text.size() + 1) * sizeof(char16_t));
            if (bytes) std::memcpy(out, text.c_str(), bytes);
            returned = static_cast<DWORD>(bytes);
            return ERROR_SUCCESS;
        }
        case IOCTL_KHID_SET_FEATURE:
            if (inLength == 0) return ERROR_INVALID_PARAMETER;
            return m_device->SetFeature(static_cast<const BYTE*>(in), inLength);
        default: return ERROR_INVALID_FUNCTION;
        }
    }
    void Read(void* buffer, DWORD length, Completion done) override
    {
        // Passing this as owner lets CancelPending cancel only this handle's reads.
        m_device->ReadInput(this, static_cast<BYTE*>(buffer), length, std::move(done));
    }
    void Write(const void* buffer, DWORD length, Completion done) override
    {
        m_device->WriteOutput(static_cast<const BYTE*>(buffer), length, std::move(done));
    }
    void CancelPending() override { m_device->CancelReads(this); }

private:
    std::shared_ptr<HidDeviceBackend> m_device;
};

class HidProvider : public DeviceProvider {
public:
    // Access and share arguments are ignored; any known path opens, and each open gets its own
    // HidFile.
    DWORD Open(const std::string& path, DWORD, DWORD, std::unique_ptr<DeviceFile>& file) override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_devices.find(Lower(path));
        if (it == m_devices.end()) return ERROR_FILE_NOT_FOUND;
        file = std::make_unique<HidFile>(it->second);
        return ERROR_SUCCESS;
    }
    std::string Add(std::shared_ptr<HidDeviceBackend> device, USHORT vid, USHORT pid)
    {
        std::lock_guard lock(m_mutex);
        char path[128];
        // The instance number rises with each Add, so the same vendor and product attached twice
        // get distinct paths; %04x writes lower-case hex and the rest is literal lower case, so
        // the stored key already matches what Lower produces in Open and Remove.
        std::snprintf(path, sizeof path, "\\\\?\\hid#vid_%04x&pid_%04x#%u#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                      vid, pid, ++m_instances);
        m_devices.emplace(path, std::move(device));
        return path;
    }
    bool Remove(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        return m_devices.erase(Lower(path)) > 0;
    }
    // Returns how many devices have been added so far; AttachHidDevice reads it right after Add to
    // number the driver key.
    unsigned Instance() const { return m_instances; }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<HidDeviceBackend>> m_devices;  // by lower-cased path
    unsigned m_instances = 0;
};

HidProvider& Provider()
{
    // The lambda runs once, so the provider is created and registered on the first call only.
    static auto* p = [] {
        auto* provider = new HidProvider;  // lives as long as the process: handles may outlive statics
        RegisterDeviceProvider(provider);
        return provider;
    }();
    return *p;
}

// NUL-terminated bytes, as a REG_SZ property is returned by SetupDiGetDeviceRegistryPropertyA.
std::vector<BYTE> Text(const std::string& s)
{
    std::vector<BYTE> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

}  // namespace

std::string AttachHidDevice(std::shared_ptr<HidDeviceBackend> device, const HidDeviceProperties& properties)
{
    USHORT vid = 0, pid = 0, version = 0;
    // The returned error is not checked; a failing backend leaves vid and pid 0 in the path.
    device->GetAttributes(vid, pid, version);
    std::string path = Provider().Add(std::move(device), vid, pid);

    DeviceInterfaceRecord record;
    record.classGuid = kHidInterfaceClass;
    record.path = path;
    record.properties[SPDRP_DEVICEDESC] = Text(properties.description);
    record.properties[SPDRP_CLASS] = Text(properties.className);
    std::string driverKey = properties.driverKey;
    if (driverKey.empty()) {
        char key[64];
        // After the third Add this key ends in \0003.
        std::snprintf(key, sizeof key, "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\%04u", Provider().Instance());
        driverKey = key;
    }
    record.properties[SPDRP_DRIVER] = Text(driverKey);
    const DWORD a = properties.address;
    // Low byte first, matching the REG_DWORD type reported for SPDRP_ADDRESS: 0x00000102 is stored
    // as 02 01 00 00.
    record.properties[SPDRP_ADDRESS] = {LOBYTE(LOWORD(a)), HIBYTE(LOWORD(a)), LOBYTE(HIWORD(a)), HIBYTE(HIWORD(a))};
    // Only device sets made after this call contain the interface.
    EnableDeviceInterface(record);
    return path;
}

bool DetachHidDevice(const std::string& path)
{
    // The provider entry goes first, so new opens fail from here on; an unknown path returns false
    // without touching the interface registry.
    if (!Provider().Remove(path)) return false;
    DisableDeviceInterface(path);
    return true;
}

}  // namespace platform::hid
