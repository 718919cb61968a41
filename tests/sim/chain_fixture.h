#pragma once
// The whole DFU chain in one process: simulated printers on the USB host, the bus driver, the
// plug-and-play manager loading vt-usb, the I/O manager, and user-mode calls on top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/dfu_ioctl.h"
#include "platform/usb/usb_bus.h"
#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "platform/win/handles.h"
#include "sim/dfu/sim_attach.h"

namespace simtest {

inline std::vector<std::string> DfuPaths()
{
    std::vector<std::string> paths;
    for (const auto& r : platform::PresentDeviceInterfaces(GUID_CLASS_VTUSB_DFU))
        paths.push_back(r.path);
    return paths;
}

class DfuChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetTimeScale(1000);
        platform::usb::StartUsbBus();
    }
    void TearDown() override
    {
        sim::UnplugAllPrinters();
        platform::usb::WaitForUsbBus();
        platform::usb::StopUsbBus();
        EXPECT_TRUE(DfuPaths().empty());
        platform::SetTimeScale(1);
    }

    static std::shared_ptr<sim::SimDfuPrinter> Plug(sim::SimDfuConfig c)
    {
        auto p = sim::PlugPrinter(c);
        platform::usb::WaitForUsbBus();
        return p;
    }
    static sim::SimDfuConfig Config(const char* model = "pelling")
    {
        sim::SimDfuConfig c;
        sim::MakeModelConfig(model, c);
        return c;
    }
    static HANDLE Open(const std::string& path)
    {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // One control call on a fresh handle, as Halvex makes them.
    static BOOL Call(const std::string& path, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                     DWORD* bytes = nullptr)
    {
        HANDLE h = Open(path);
        if (h == INVALID_HANDLE_VALUE)
            return FALSE;
        DWORD n = 0;
        const BOOL ok = DeviceIoControl(h, code, in, inLength, out, outLength, &n, nullptr);
        CloseHandle(h);
        if (bytes)
            *bytes = n;
        return ok;
    }
};

}  // namespace simtest
