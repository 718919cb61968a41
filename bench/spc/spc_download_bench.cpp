// A 4 MiB download over SPC with a 4096-byte block size to a printer that takes every block at
// once, already in Upgrade Idle: what is measured is the host's own work per block (the block
// write through CSpcDevice, the I/O manager, qrnusb and the bus, the report that acknowledges
// it, the wake-up of the waiting worker), plus Download complete and the final port reset.
//
// Reference: at most 200 us of host overhead per block. The counter "us_per_block" is the wall
// time of DownloadFile divided by the blocks sent; the printer adds no delay of its own.
// (Google Benchmark's own time column includes nothing else: setup and teardown are paused.)
// Each repetition is one download; cold_ms is the first of the process, cpu_all_threads_ms the
// CPU time of every thread during DownloadFile, peak_rss_MiB the repetition's memory peak
// (bench/support/run_figures.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "sim/spc/sim_spc_attach.h"
#include "tests/spc/fake_spc_panel.h"
#include "bench/support/run_figures.h"

namespace {

constexpr std::size_t kFileSize = 4u << 20;
constexpr std::uint16_t kBlockSize = 4096;

void SpcDownload4MiB(benchmark::State& state)
{
    platform::SetTimeScale(1);  // a printer present at start needs no settling; the download waits on events
    platform::usb::StartUsbBus();
    const std::string path = "spc_bench_image.bin";
    {
        std::vector<char> image(kFileSize);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + 17);
        std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    std::size_t blocks = 0;
    double downloadSeconds = 0;
    double cpuMs = 0;
    benchfig::PeakRss rss;
    rss.Start();
    for (auto _ : state) {
        state.PauseTiming();
        sim::SimSpcConfig config;
        config.blockSize = kBlockSize;
        config.state = 2;
        auto printer = sim::PlugSpcPrinter(config);
        platform::usb::WaitForUsbBus();
        auto spc = std::make_unique<CSpcDevice>();
        auto panel = std::make_unique<spctest::FakeSpcPanel>();
        spc->Start(panel.get());
        if (!panel->WaitForTrace("Device in Upgrade Idle mode", 600000)) {
            state.SkipWithError("the printer was not found");
            break;
        }
        state.ResumeTiming();

        const double cpuBefore = benchfig::ProcessCpuMs();
        const auto started = std::chrono::steady_clock::now();
        spc->DownloadFile(path.c_str());
        downloadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpuMs += benchfig::ProcessCpuMs() - cpuBefore;

        state.PauseTiming();
        blocks = printer->BlockNumbers().size();
        if (!panel->Messages().empty() || printer->Firmware().size() != 0 || blocks == 0)
            state.SkipWithError("the download did not complete");
        spc->Shutdown();
        spc.reset();
        panel.reset();
        sim::UnplugAllSpcPrinters();
        platform::usb::WaitForUsbBus();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["cold_ms"] = benchfig::First("spc4MiB", downloadSeconds * 1e3 / iterations);
    state.counters["cpu_all_threads_ms"] = cpuMs / iterations;
    rss.Report(state);
    if (blocks) state.counters["us_per_block"] = downloadSeconds * 1e6 / (static_cast<double>(blocks) * state.iterations());
    std::remove(path.c_str());
    platform::usb::StopUsbBus();
}

BENCHMARK(SpcDownload4MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
