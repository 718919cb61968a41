// One DNLOAD + GETSTATUS pair, the unit of a firmware download, through the whole stack: Halvex,
// the I/O manager, vt-usb, the bus driver and a simulated printer that answers at once.
//
// Reference: a 4 KiB DNLOAD block takes about 256 us on a high-speed bus (64-byte control
// packets, 8 per 125 us microframe at best). The goal is at most 5 us per pair for our stack,
// about 2% of that. Run with --benchmark_repetitions=N to see the median of N runs beside
// cold_us, the first repetition's time per pair; cpu_all_threads_us is the CPU time of the whole
// process per pair, peak_rss_MiB the repetition's memory peak (bench/support/run_figures.h). The
// printer runs as KESTRUN runs it: its transcript is off, as it is by default.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "contracts/dfu_ioctl.h"
#if KESTRUN_BENCH_HALVEX
#include "dfuif/halvex.h"
#endif
#include "platform/usb/usb_bus.h"
#include "platform/usb/usb_host.h"
#include "platform/win/devio/devio.h"
#include "platform/win/handles.h"
#include "sim/dfu/sim_attach.h"
#include "bench/support/run_figures.h"

namespace {

constexpr USHORT kTransferSize = 4096;
constexpr int kBlocksPerDownload = 1024;  // 4 MiB, then the download starts over

// A zero-latency printer on the bus, its interface path, and the download buffer the engine uses
// (block size + 5 bytes).
struct Bench {
    std::shared_ptr<sim::SimDfuPrinter> printer;
    std::string path;
    std::vector<BYTE> buffer = std::vector<BYTE>(kTransferSize + 5, 0xA5);
    int block = 0;
    benchfig::PeakRss rss;
    double cpuBefore = 0;
    std::chrono::steady_clock::time_point started;
    double pausedMs = 0;  // the ABORTs between downloads, not timed

    bool Up(benchmark::State& state)
    {
        platform::usb::StartUsbBus();
        sim::SimDfuConfig config;
        sim::MakeModelConfig("pelling", config);
        config.transferSize = kTransferSize;
        printer = sim::PlugPrinter(config);
        platform::usb::WaitForUsbBus();
        const auto present = platform::PresentDeviceInterfaces(GUID_CLASS_VTUSB_DFU);
        if (present.size() != 1) {
            state.SkipWithError("the simulated printer did not come up");
            return false;
        }
        path = present[0].path;
        reinterpret_cast<DFU_TRANSFER_BUFFER*>(buffer.data())->wLength = kTransferSize;
        rss.Start();
        cpuBefore = benchfig::ProcessCpuMs();
        started = std::chrono::steady_clock::now();
        return true;
    }
    // The next block number; the download starts over (ABORT, untimed) every 4 MiB.
    template <typename Abort>
    USHORT NextBlock(benchmark::State& state, Abort abort)
    {
        if (block == kBlocksPerDownload) {
            state.PauseTiming();
            const auto pause = std::chrono::steady_clock::now();
            abort();
            block = 0;
            pausedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pause).count();
            state.ResumeTiming();
        }
        return static_cast<USHORT>(block++);
    }
    // 'name' tells the benchmark's cold figure from the other's.
    void Down(benchmark::State& state, const char* name)
    {
        const double pairs = static_cast<double>(state.iterations());
        if (pairs > 0) {
            const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            state.counters["cold_us"] = benchfig::First(name, (wallMs - pausedMs) * 1e3 / pairs);
            state.counters["cpu_all_threads_us"] = (benchfig::ProcessCpuMs() - cpuBefore) * 1e3 / pairs;
            rss.Report(state);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferSize);
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        sim::UnplugAllPrinters();
        platform::usb::WaitForUsbBus();
        platform::usb::StopUsbBus();
    }
};

#if KESTRUN_BENCH_HALVEX
void DnloadGetstatusPair(benchmark::State& state)
{
    Bench b;
    if (!b.Up(state))
        return;
    CHalvex halvex;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!halvex.DFU_Open(b.path.c_str(), handle)) {
        state.SkipWithError("DFU_Open failed");
        return;
    }
    auto* transfer = reinterpret_cast<DFU_TRANSFER_BUFFER*>(b.buffer.data());
    DFUSTATUS status{};
    for (auto _ : state) {
        transfer->wBlockNum = b.NextBlock(state, [&] { halvex.DFU_Abort(handle); });
        if (!halvex.DFU_Dnload(handle, b.buffer.data(), static_cast<ULONG>(b.buffer.size())) ||
            !halvex.DFU_Getstatus(handle, &status) || status.bState != 5) {
            state.SkipWithError("the pair failed");
            break;
        }
    }
    halvex.DFU_Close(handle);
    b.Down(state, "halvex");
}
BENCHMARK(DnloadGetstatusPair)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// The same pair one layer lower (DeviceIoControl), to tell the library's share from the stack's.
void DnloadGetstatusPairIoctl(benchmark::State& state)
{
    Bench b;
    if (!b.Up(state))
        return;
    HANDLE handle = CreateFileA(b.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    auto* transfer = reinterpret_cast<DFU_TRANSFER_BUFFER*>(b.buffer.data());
    DFUSTATUS status{};
    DWORD bytes = 0;
    for (auto _ : state) {
        transfer->wBlockNum = b.NextBlock(state, [&] {
            DeviceIoControl(handle, IOCTL_DFU_ABORT, nullptr, 0, nullptr, 0, &bytes, nullptr);
        });
        if (!DeviceIoControl(handle, IOCTL_DFU_DNLOAD, b.buffer.data(), static_cast<DWORD>(b.buffer.size()), nullptr, 0,
                             &bytes, nullptr) ||
            !DeviceIoControl(handle, IOCTL_DFU_GETSTATUS, nullptr, 0, &status, sizeof(status), &bytes, nullptr) ||
            status.bState != 5) {
            state.SkipWithError("the pair failed");
            break;
        }
    }
    CloseHandle(handle);
    b.Down(state, "ioctl");
}
BENCHMARK(DnloadGetstatusPairIoctl)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::usb::UsbHost::Instance().Shutdown();
    return 0;
}
