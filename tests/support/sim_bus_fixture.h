#pragma once
// Simulated DFU printers on the simulated USB bus, with vt-usb loaded by the plug-and-play
// manager from the bin folder: the bus runs for each test, at time scale 1000; at the end every
// printer is pulled out, the bus stops and no vt-usb interface may be left listed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contracts/dfu_ioctl.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "sim/dfu/sim_attach.h"

namespace simtest {

// The interface paths vt-usb lists now.
inline std::vector<std::string> DfuPaths()
{
    std::vector<std::string> paths;
    for (const auto& r : platform::PresentDeviceInterfaces(GUID_CLASS_VTUSB_DFU)) paths.push_back(r.path);
    return paths;
}

class SimBusFixture : public ::testing::Test {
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

    // Plugged in and enumerated: its interface is listed when this returns.
    static std::shared_ptr<sim::SimDfuPrinter> Plug(sim::SimDfuConfig c)
    {
        auto p = sim::PlugPrinter(c);
        platform::usb::WaitForUsbBus();
        return p;
    }
    static sim::SimDfuConfig Config(const char* model = "pelling")
    {
        sim::SimDfuConfig c;
        EXPECT_TRUE(sim::MakeModelConfig(model, c)) << model;
        return c;
    }
};

}  // namespace simtest
