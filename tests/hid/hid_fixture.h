#pragma once
// A simulated HID device found and opened the way a caller does it (SetupDi on the HID class),
// and a window on the test thread with a bounded message pump.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "hid/hid_device.h"
#include "sim/hid/sim_hid_device.h"

namespace hidtest {

// Builds T from the Setup API record of the interface at 'path', opened as the caller would.
template <class T>
std::unique_ptr<T> OpenDevice(const std::string& path, HWND window)
{
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevs(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::unique_ptr<T> device;
    SP_DEVICE_INTERFACE_DATA iface{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
    for (DWORD i = 0; !device && SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &iface); ++i) {
        DWORD size = CGenericDevice::GetDeviceSymbolicNameSize(set, &iface);
        std::string name(size, '\0');
        CGenericDevice::GetDeviceSymbolicName(set, &iface, name.data(), size);
        if (name.c_str() != path) continue;
        HANDLE h = CGenericDevice::Open(path.c_str());
        if (h != INVALID_HANDLE_VALUE) device = std::make_unique<T>(h, set, &iface, window, TRUE);
    }
    SetupDiDestroyDeviceInfoList(set);
    return device;
}

// Dispatches the test thread's messages until done() holds; false after timeoutMs (platform clock).
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

class SimDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void Attach(sim::SimHidConfig config = {});

    std::shared_ptr<sim::SimHidDevice> sim;
    std::string path;
    HWND window = nullptr;
    // What the window received, in order.
    struct Received {
        UINT message;
        std::vector<BYTE> report;
        DWORD dataLength;
        BYTE statusBits;
    };
    std::vector<Received> received;

private:
    std::size_t m_handles = 0;
};

}  // namespace hidtest
