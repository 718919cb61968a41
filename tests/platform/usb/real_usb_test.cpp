// The libusb back end against emulated usbfs devices: simulated printers stand behind umockdev
// nodes, and the real bus takes them as it would take hardware. Runs only under umockdev's
// preload library (CTest sets it up); elsewhere it says so and skips.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "contracts/spc_protocol.h"
#include "platform/usb/real_usb.h"
#include "platform/usb/usbfs_emulation.h"
#include "platform/win/clock.h"
#include "sim/dfu/sim_attach.h"
#include "sim/spc/sim_spc_attach.h"

namespace {

using platform::usb::UsbDeviceBackend;

struct Ids {
    USHORT vendor = 0;
    USHORT product = 0;
    bool operator==(const Ids&) const = default;
};

Ids IdsOf(UsbDeviceBackend& device)
{
    BYTE dd[18] = {};
    USB_DEFAULT_PIPE_SETUP_PACKET setup{0x80, USB_REQUEST_GET_DESCRIPTOR, USB_DEVICE_DESCRIPTOR_TYPE << 8, 0, 18};
    ULONG n = 0;
    if (!USBD_SUCCESS(device.ControlTransfer(setup, dd, n)) || n < 18)
        return {};
    return {static_cast<USHORT>(dd[8] | dd[9] << 8), static_cast<USHORT>(dd[10] | dd[11] << 8)};
}

// What the real bus plugs into its host: each device as it arrived (read through libusb).
class Recorder : public platform::usb::UsbHotplugListener {
public:
    void DeviceArrived(const std::shared_ptr<UsbDeviceBackend>& device) override
    {
        const Ids ids = IdsOf(*device);
        std::lock_guard lock(m_lock);
        m_present.push_back({device, ids});
        m_changed.notify_all();
    }
    void DeviceLeft(const std::shared_ptr<UsbDeviceBackend>& device) override
    {
        std::lock_guard lock(m_lock);
        std::erase_if(m_present, [&](const auto& p) { return p.first == device; });
        ++m_left;
        m_changed.notify_all();
    }
    // Waits (generously) until the devices present are exactly 'ids', in any order.
    bool WaitPresent(std::vector<Ids> ids)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            if (ids.size() != m_present.size())
                return false;
            for (const auto& p : m_present)
                if (std::find(ids.begin(), ids.end(), p.second) == ids.end())
                    return false;
            return true;
        });
    }
    // Waits (generously) until 'count' devices have left in all.
    bool WaitLeft(int count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_left >= count; });
    }
    std::shared_ptr<UsbDeviceBackend> Find(Ids ids)
    {
        std::lock_guard lock(m_lock);
        for (const auto& p : m_present)
            if (p.second == ids)
                return p.first;
        return nullptr;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<std::shared_ptr<UsbDeviceBackend>, Ids>> m_present;
    int m_left = 0;
};

class RealUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!platform::usb::UsbfsEmulation::Available(why))
            GTEST_SKIP() << "no emulated USB: " << why;
        m_emulation = std::make_unique<platform::usb::UsbfsEmulation>();
        platform::usb::UsbHost::Instance().SetListener(m_emulation.get());
        m_realHost.SetListener(&m_recorder);
    }
    void TearDown() override
    {
        if (!m_emulation)
            return;
        if (m_bus)
            m_bus->Stop();
        m_realHost.WaitIdle();
        m_realHost.SetListener(nullptr);
        m_realHost.Shutdown();
        sim::UnplugAllPrinters();
        sim::UnplugAllSpcPrinters();
        platform::usb::UsbHost::Instance().WaitIdle();
        platform::usb::UsbHost::Instance().SetListener(nullptr);
        m_emulation.reset();
        platform::SetTimeScale(1);
    }
    void StartBus(std::vector<USHORT> vendors)
    {
        platform::usb::RealUsbSettings settings;
        settings.printerVendorIds = std::move(vendors);
        m_bus = std::make_unique<platform::usb::RealUsbBus>(m_realHost, settings);
        std::string error;
        ASSERT_TRUE(m_bus->Start(error)) << error;
    }
    static Ids DfuIds(const sim::SimDfuConfig& c)
    {
        return {c.vendorId, c.face == sim::PrinterFace::DfuMode ? c.dfuProductId : c.runtimeProductId};
    }
    static sim::SimDfuConfig Dfu(sim::PrinterFace face = sim::PrinterFace::DfuMode, USHORT vendor = 0)
    {
        sim::SimDfuConfig c;
        sim::MakeModelConfig("pelling", c);
        c.face = face;
        if (face == sim::PrinterFace::DfuRuntime && c.appVersion.empty())
            c.appVersion = "01";
        if (vendor)
            c.vendorId = vendor;
        return c;
    }

    std::unique_ptr<platform::usb::UsbfsEmulation> m_emulation;
    platform::usb::UsbHost m_realHost;
    Recorder m_recorder;
    std::unique_ptr<platform::usb::RealUsbBus> m_bus;
};

TEST_F(RealUsbTest, TakesDfuDevicesAndConfiguredVendorsAtStartAndOnHotplug)
{
    const auto dfu = sim::PlugPrinter(Dfu());
    const auto spc = sim::PlugSpcPrinter(sim::SimSpcConfig{});
    sim::SimSpcConfig other;
    other.vendorId = 0x1234;  // neither a DFU interface nor a printer vendor: left alone
    const auto stranger = sim::PlugSpcPrinter(other);
    platform::usb::UsbHost::Instance().WaitIdle();
    const Ids spcIds = IdsOf(*spc);
    ASSERT_NE(spcIds.vendor, 0x1234);

    StartBus({spcIds.vendor});
    ASSERT_TRUE(m_recorder.WaitPresent({DfuIds(dfu->Config()), spcIds}));

    // A DFU-class device is taken whatever its vendor; it comes and goes with the hotplug.
    const auto late = sim::PlugPrinter(Dfu(sim::PrinterFace::DfuMode, 0x1111));
    EXPECT_TRUE(m_recorder.WaitPresent({DfuIds(dfu->Config()), spcIds, DfuIds(late->Config())}));
    sim::UnplugPrinter(late);
    EXPECT_TRUE(m_recorder.WaitPresent({DfuIds(dfu->Config()), spcIds}));
    sim::UnplugSpcPrinter(spc);
    EXPECT_TRUE(m_recorder.WaitPresent({DfuIds(dfu->Config())}));
}

TEST_F(RealUsbTest, ControlTransfersAnswerAndStall)
{
    const auto printer = sim::PlugPrinter(Dfu());
    StartBus({});
    ASSERT_TRUE(m_recorder.WaitPresent({DfuIds(printer->Config())}));
    auto device = m_recorder.Find(DfuIds(printer->Config()));
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetConfiguration(1), USBD_STATUS_SUCCESS);

    const struct {
        bool stall;
        USBD_STATUS status;
        ULONG bytes;
    } cases[] = {{false, USBD_STATUS_SUCCESS, 6}, {true, USBD_STATUS_STALL_PID, 0}};
    for (const auto& c : cases) {
        if (c.stall)
            printer->StallNext(DFU_GETSTATUS);
        BYTE status[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        USB_DEFAULT_PIPE_SETUP_PACKET setup{0xA1, static_cast<UCHAR>(DFU_GETSTATUS), 0, 0, 6};
        ULONG n = 99;
        EXPECT_EQ(device->ControlTransfer(setup, status, n), c.status) << "stall " << c.stall;
        EXPECT_EQ(n, c.bytes);
        if (!c.stall) {
            EXPECT_EQ(status[0], static_cast<BYTE>(printer->Status()));
            EXPECT_EQ(status[4], static_cast<BYTE>(printer->State()));
        }
    }
    // The stall put the printer into dfuERROR, which the same path reads back.
    EXPECT_EQ(printer->State(), DFU_STATE_dfuERROR);
}

TEST_F(RealUsbTest, AbortCancelsAPendingReadAndRemovalEndsItWithDeviceGone)
{
    const auto spc = sim::PlugSpcPrinter(sim::SimSpcConfig{});
    platform::usb::UsbHost::Instance().WaitIdle();
    const Ids ids = IdsOf(*spc);
    StartBus({ids.vendor});
    ASSERT_TRUE(m_recorder.WaitPresent({ids}));
    auto device = m_recorder.Find(ids);
    ASSERT_EQ(device->SetConfiguration(1), USBD_STATUS_SUCCESS);

    for (bool pullOut : {false, true}) {
        auto read = std::async(std::launch::async, [&] {
            BYTE report[64];
            ULONG n = 0;
            return device->BulkOrInterruptTransfer(0x81, report, sizeof(report), n);
        });
        // The read stays pending: the printer has no report to give.
        ASSERT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        if (pullOut)
            sim::UnplugSpcPrinter(spc);
        else
            device->AbortEndpoint(0x81);
        ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(read.get(), pullOut ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_CANCELED);
    }
    EXPECT_TRUE(m_recorder.WaitPresent({}));
    ULONG n = 0;
    BYTE report[8];
    EXPECT_EQ(device->BulkOrInterruptTransfer(0x81, report, sizeof(report), n), USBD_STATUS_DEVICE_GONE);
}

TEST_F(RealUsbTest, PortResetBringsTheRunTimePrinterBackInDfuMode)
{
    const auto printer = sim::PlugPrinter(Dfu(sim::PrinterFace::DfuRuntime));
    const Ids runtime = DfuIds(printer->Config());
    StartBus({});
    ASSERT_TRUE(m_recorder.WaitPresent({runtime}));
    auto device = m_recorder.Find(runtime);
    ASSERT_EQ(device->SetConfiguration(1), USBD_STATUS_SUCCESS);

    USB_DEFAULT_PIPE_SETUP_PACKET detach{0x21, static_cast<UCHAR>(DFU_DETACH), 1000, 0, 0};
    ULONG n = 0;
    ASSERT_EQ(device->ControlTransfer(detach, nullptr, n), USBD_STATUS_SUCCESS);
    EXPECT_EQ(device->ResetPort(), USBD_STATUS_SUCCESS);
    // The device that answered is gone; the printer is back as another device, in DFU mode.
    const Ids dfuMode{runtime.vendor, printer->Config().dfuProductId};
    ASSERT_NE(dfuMode, runtime);
    EXPECT_TRUE(m_recorder.WaitPresent({dfuMode}));
    EXPECT_EQ(device->ControlTransfer(detach, nullptr, n), USBD_STATUS_DEVICE_GONE);
}

// A printer that restarts by itself (an SPC detach with no reset after it) comes back as a new
// device that the kernel has configured before any program opens it: sysfs shows it configured,
// so libusb sends no SET_CONFIGURATION, and the printer's pipes must work without one.
TEST_F(RealUsbTest, APrinterBackFromARestartOfItsOwnIsConfiguredByTheBus)
{
    platform::SetTimeScale(50);  // the printer's restart takes 10 s, and 5 s off the bus
    sim::SimSpcConfig config;
    config.model = "pelling";
    const auto spc = sim::PlugSpcPrinter(config);
    platform::usb::UsbHost::Instance().WaitIdle();
    const Ids ids = IdsOf(*spc);
    StartBus({ids.vendor});
    ASSERT_TRUE(m_recorder.WaitPresent({ids}));
    auto before = m_recorder.Find(ids);
    ASSERT_EQ(before->SetConfiguration(1), USBD_STATUS_SUCCESS);

    // The detach command to the download interface: a header and the command, its parameter.
    std::uint8_t message[8] = {0, 0, 0, 0, 2, 0, SPC_CMD_DETACH, 0};
    USB_DEFAULT_PIPE_SETUP_PACKET detach{0x41, SPC_REQUEST_COMMAND, 0, static_cast<USHORT>(spc->DownloadInterface()),
                                         sizeof(message)};
    ULONG n = 0;
    ASSERT_EQ(before->ControlTransfer(detach, message, n), USBD_STATUS_SUCCESS);
    ASSERT_TRUE(m_recorder.WaitLeft(1));
    ASSERT_TRUE(m_recorder.WaitPresent({ids}));
    auto after = m_recorder.Find(ids);
    ASSERT_NE(after, before);
    EXPECT_EQ(spc->State(), SPC_STATE_UPGRADE_IDLE);
    ASSERT_EQ(after->SetConfiguration(1), USBD_STATUS_SUCCESS);

    spc->QueueReport({1, 2, 3, 4, 0, 0, 0, 0});
    BYTE report[64] = {};
    n = 0;
    EXPECT_EQ(after->BulkOrInterruptTransfer(0x81, report, sizeof(report), n), USBD_STATUS_SUCCESS);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(report[3], 4);
}

}  // namespace
