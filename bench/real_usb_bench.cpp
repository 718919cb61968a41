// GETSTATUS requests per second to one emulated printer (umockdev usbfs node answered by a
// simulated printer), side by side in one run:
//   WholeStack: Halvex, the I/O manager, vt-usb, the bus driver and the libusb back end;
//   BareLibusb: libusb's synchronous control transfer on the same node, nothing of ours between.
// Reference: the whole stack should reach at least 0.9 of bare libusb's rate (the emulated node,
// not the host code, is the bottleneck; umockdev answers some 1,600-2,400 requests a second).
// Beside Google Benchmark's columns (bench/support/run_figures.h): cold_us, the first run's time
// per request (Google Benchmark's first, one-iteration run, with the stack just up);
// cpu_all_threads_us, CPU per request over every thread of the process (the libusb event thread,
// the bus and driver threads and the emulated printer included); peak_rss_MiB, the run's memory
// peak; and for WholeStack, of_bare_rate: its rate over the median rate of BareLibusb in this run.
// Run from the bin folder under umockdev's preload library:
//   LD_PRELOAD=libumockdev-preload.so.0 ./real_usb_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support/run_figures.h"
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

// The figures of one run of a benchmark, from the moment its requests start.
class RunFigures {
public:
    explicit RunFigures(const char* name) : m_name(name)
    {
        m_rss.Start();
        m_cpuBefore = benchfig::ProcessCpuMs();
        m_started = std::chrono::steady_clock::now();
    }
    // Returns the run's microseconds per request (0 when it made none).
    double Report(benchmark::State& state)
    {
        const double requests = static_cast<double>(state.iterations());
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        if (requests == 0)
            return 0;
        const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count();
        const double perRequestUs = wallMs * 1e3 / requests;
        state.counters["cold_us"] = benchfig::First(m_name, perRequestUs);
        state.counters["cpu_all_threads_us"] = (benchfig::ProcessCpuMs() - m_cpuBefore) * 1e3 / requests;
        m_rss.Report(state);
        benchfig::Recorded(m_name).push_back(perRequestUs);
        return perRequestUs;
    }

private:
    std::string m_name;
    benchfig::PeakRss m_rss;
    double m_cpuBefore = 0;
    std::chrono::steady_clock::time_point m_started;
};

void BareLibusb(benchmark::State& state)
{
    platform::usb::BareLibusbDevice bare;
    if (!bare.Open(g_machine->config.vendorId, g_machine->config.dfuProductId, 0)) {
        state.SkipWithError("cannot open the emulated printer with bare libusb");
        return;
    }
    BYTE status[6];
    const USB_DEFAULT_PIPE_SETUP_PACKET setup{0xA1, 3, 0, 0, sizeof(status)};
    RunFigures figures("BareLibusb");
    for (auto _ : state)
        if (bare.Control(setup, status) != sizeof(status)) {
            state.SkipWithError("GETSTATUS failed");
            break;
        }
    figures.Report(state);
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
    RunFigures figures("WholeStack");
    for (auto _ : state)
        if (!halvex.DFU_Getstatus(handle, &status)) {
            state.SkipWithError("GETSTATUS failed");
            break;
        }
    const double perRequestUs = figures.Report(state);
    halvex.DFU_Close(handle);
    const double bareUs = benchfig::Median(benchfig::Recorded("BareLibusb"));
    if (perRequestUs > 0 && bareUs > 0)
        state.counters["of_bare_rate"] = bareUs / perRequestUs;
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
