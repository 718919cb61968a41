// GETSTATUS requests per second to one emulated printer (umockdev usbfs node answered by a
// simulated printer), side by side in one run:
//   WholeStack: Halvex, the I/O manager, vt-usb, the bus driver and the libusb back end;
//   BareLibusb: libusb's synchronous control transfer on the same node, nothing of ours between.
// Reference: the whole stack should reach at least 0.9 of bare libusb's rate (the emulated node,
// not the host code, is the bottleneck; umockdev answers some 1,600-2,400 requests a second).
// Run from the bin folder under umockdev's preload library:
//   LD_PRELOAD=libumockdev-preload.so.0 ./real_usb_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "contracts/dfu_ioctl.h"
#include "dfuif/halvex.h"
#include "platform/usb/libusb_reference.h"
#include "platform/usb/real_usb.h"
#include "platform/usb/usb_bus.h"
#include "platform/usb/usbfs_emulation.h"
#include "platform/win/devio/devio.h"
#include "sim/dfu/sim_attach.h"

namespace {

// The printer sits on a host of its own that only the emulation listens to; the program's host
// (with the bus driver) sees it through libusb alone.
struct Machine {
    platform::usb::UsbHost printerHost;
    std::unique_ptr<platform::usb::UsbfsEmulation> emulation;
    std::shared_ptr<sim::SimDfuPrinter> printer;
    std::unique_ptr<platform::usb::RealUsbBus> real;
    sim::SimDfuConfig config;
    std::string path;

    void Up()
    {
        sim::MakeModelConfig("pelling", config);
        emulation = std::make_unique<platform::usb::UsbfsEmulation>(printerHost);
        printerHost.SetListener(emulation.get());
        printer = sim::MakePrinter(config);
        printer->RecordTranscript(false);
        printer->SetPresent(true);
        printerHost.Attach(printer);
        printerHost.WaitIdle();
    }
    // The stack comes up only for its own benchmark, after the bare one has run: its libusb
    // event thread would otherwise share the cores with the bare transfers.
    bool StackUp(std::string& error)
    {
        if (real)
            return !path.empty();
        platform::usb::StartUsbBus();
        real = std::make_unique<platform::usb::RealUsbBus>(platform::usb::UsbHost::Instance(),
                                                            platform::usb::RealUsbSettings{});
        if (!real->Start(error))
            return false;
        platform::usb::WaitForUsbBus();
        const auto present = platform::PresentDeviceInterfaces(GUID_CLASS_VTUSB_DFU);
        if (present.size() != 1) {
            error = "the emulated printer did not come up through libusb";
            return false;
        }
        path = present[0].path;
        return true;
    }
    void Down()
    {
        if (real) {
            real->Stop();
            platform::usb::WaitForUsbBus();
            platform::usb::StopUsbBus();
            platform::usb::UsbHost::Instance().Shutdown();
        }
        if (printer) {
            printer->SetPresent(false);
            printerHost.Detach(printer.get());
        }
        printerHost.WaitIdle();
        printerHost.SetListener(nullptr);
        printerHost.Shutdown();
        emulation.reset();
    }
};

Machine* g_machine = nullptr;


void BareLibusb(benchmark::State& state)
{
    platform::usb::BareLibusbDevice bare;
    if (!bare.Open(g_machine->config.vendorId, g_machine->config.dfuProductId, 0)) {
        state.SkipWithError("cannot open the emulated printer with bare libusb");
        return;
    }
    BYTE status[6];
    const USB_DEFAULT_PIPE_SETUP_PACKET setup{0xA1, 3, 0, 0, sizeof(status)};
    for (auto _ : state)
        if (bare.Control(setup, status) != sizeof(status)) {
            state.SkipWithError("GETSTATUS failed");
            break;
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BareLibusb)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void WholeStack(benchmark::State& state)
{
    std::string error;
    if (!g_machine->StackUp(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CHalvex halvex;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!halvex.DFU_Open(g_machine->path.c_str(), handle)) {
        state.SkipWithError("DFU_Open failed");
        return;
    }
    DFUSTATUS status{};
    for (auto _ : state)
        if (!halvex.DFU_Getstatus(handle, &status)) {
            state.SkipWithError("GETSTATUS failed");
            break;
        }
    halvex.DFU_Close(handle);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(WholeStack)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string error;
    if (!platform::usb::UsbfsEmulation::Available(error)) {
        std::fprintf(stderr, "real_usb_bench: %s\n", error.c_str());
        return 1;
    }
    Machine machine;
    g_machine = &machine;
    machine.Up();
    benchmark::RunSpecifiedBenchmarks();
    machine.Down();
    benchmark::Shutdown();
    return 0;
}
