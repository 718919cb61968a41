// Reference: the DFU engine's targets for a 16 MiB image with wTransferSize 4096. Device-paced
// printers (each block asks for 1 ms through bwPollTimeout with one dfuDNBUSY answer, as a real
// printer writing its flash does): eight printers at most 1.05 x the wall time of one, with one
// image buffer for all; the window thread never held more than 50 ms. Zero-latency printers
// (poll_ms 0) ask for no time at all, so their wall time is all host work, the simulated
// printers' own included: on a machine with fewer cores than printers the transfer is bound by
// CPU, and their x_one_printer is reported, not judged.
//
// The printers run as KESTRUN runs them: the simulated printer's transcript stays off (its
// default), so no printer keeps a copy of every byte sent. Each repetition is one download
// (Iterations(1)); run with --benchmark_repetitions=N and read the median beside cold_ms, the
// first download of the process (bench/support/run_figures.h also gives the CPU and memory
// figures).
//
// The view here carries every progress update to a window thread by SendMessage, as the panel's
// controls do, and a heartbeat posted to that thread every 2 ms measures how long it was held,
// through the re-enumeration that follows each download until every arrival's row shows.
// host_overhead_ms is the wall time less what the printers asked for (with polls it includes how
// far each sleep overshoots the time asked). image_buffers_max is the shared image table's own
// high-water mark, counted at every buffer it takes in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>

#include "dfu/dfu_download.h"
#include "dfu/dfu_engine.h"
#include "dfu/dfu_suffix.h"
#include "tests/support/dfu_fakes.h"
#include "dfuif/halvex.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"
#include "sim/dfu/sim_attach.h"
#include "bench/support/run_figures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr UINT WM_RUN = WM_APP + 1;
constexpr UINT WM_BEAT = WM_APP + 2;

// FakeView whose calls run on a window thread, carried there by SendMessage.
class WindowView : public dfutest::FakeView {
public:
    HWND window = nullptr;
    void RunOnViewThread(const std::function<void()>& fn) override
    {
        if (GetCurrentThreadId() == platform::WindowThreadId(window))
            FakeView::RunOnViewThread(fn);
        else
            SendMessageA(window, WM_RUN, 0, reinterpret_cast<LPARAM>(&fn));
    }
    void SetProgressPos(DEVICEINFO& r, int p) override
    {
        RunOnViewThread([&] {
            FakeView::SetProgressPos(r, p);
            // The transfer phase ends when every printer had its last block; manifestation and
            // the re-enumeration that follow are measured by window_max_stall_ms.
            if (p + 1 == Bar(&r).upper && ++lastBlocks >= printers) transferring = false;
        });
    }
    int printers = 0;
    int lastBlocks = 0;  // on the window thread only
    std::atomic<bool> transferring{false};
};

struct Rig {
    CHalvex halvex;
    CHalvexDriver<CHalvex> driver{halvex};
    dfutest::FakePanel panel;
    WindowView view;
    dfutest::FakeHost host;
    dfutest::FakeHooks hooks;
    CDfuEngine engine{driver, panel, view, host, hooks};
    EngineState& state = engine.state;
    CDeviceTable& table = engine.table;
    CDfuEngineContext& ctx = engine.ctx;
    CDfuDownloadEngine& download = engine.download;
    HANDLE windowThread = nullptr;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<long long> maxLagUs{0};          // the whole run, re-enumeration included
    std::atomic<long long> maxTransferLagUs{0};  // while blocks are being sent
    std::atomic<bool> beating{true};
    HANDLE heart = nullptr;

    Rig()
    {
        platform::usb::StartUsbBus();
        windowThread = platform::StartThread([this] {
            view.window = platform::CreateMessageWindow([this](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                if (msg == WM_RUN) (*reinterpret_cast<const std::function<void()>*>(l))();
                if (msg == WM_BEAT) {
                    const long long lag = std::chrono::duration_cast<std::chrono::microseconds>(
                                              Clock::now().time_since_epoch()).count() - static_cast<long long>(l);
                    long long seen = maxLagUs;
                    while (lag > seen && !maxLagUs.compare_exchange_weak(seen, lag)) {}
                    if (view.transferring) {
                        long long t = maxTransferLagUs;
                        while (lag > t && !maxTransferLagUs.compare_exchange_weak(t, lag)) {}
                    }
                }
                if (msg == WM_DEVICECHANGE) return table.OnDeviceChange(static_cast<UINT>(w), static_cast<DWORD_PTR>(l));
                if (msg == WM_CLOSE) {
                    DestroyWindow(hwnd);
                    PostQuitMessage(0);
                }
                return 0;
            });
            SetEvent(ready);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
            return DWORD{0};
        });
        WaitForSingleObject(ready, INFINITE);
        table.StartDeviceMonitoring(view.window);
        heart = platform::StartThread([this] {
            while (beating) {
                const auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
                PostMessageA(view.window, WM_BEAT, 0, static_cast<LPARAM>(now));
                Sleep(2);  // the benchmark runs the clock unscaled
            }
            return DWORD{0};
        });
    }
    ~Rig()
    {
        beating = false;
        WaitForSingleObject(heart, INFINITE);
        CloseHandle(heart);
        ctx.workers.JoinAll();
        sim::UnplugAllPrinters();
        platform::usb::WaitForUsbBus();
        platform::usb::StopUsbBus();
        PostMessageA(view.window, WM_CLOSE, 0, 0);
        WaitForSingleObject(windowThread, INFINITE);
        CloseHandle(windowThread);
        CloseHandle(ready);
    }
};

std::string MakeImage(const sim::SimDfuConfig& c)
{
    std::vector<BYTE> content(16u << 20);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<BYTE>(i * 31 + 7);
    const auto suffix = BuildDfuSuffix(DfuTargetIds{c.vendorId, c.dfuProductId, c.bcdDevice}, content.data(), content.size());
    content.insert(content.end(), suffix.begin(), suffix.end());
    const auto path = (std::filesystem::temp_directory_path() / "kestrun_dfu_bench_16MiB.dfu").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return path;
}

void BM_Download16MiB(benchmark::State& state)
{
    const int printers = static_cast<int>(state.range(0));
    const auto pollMs = static_cast<std::uint32_t>(state.range(1));
    Rig rig;
    rig.view.printers = printers;
    sim::SimDfuConfig c;
    sim::MakeModelConfig("pelling", c);
    c.transferSize = 4096;
    c.pollTimeout = pollMs;
    c.manifestTimeout = 0;
    c.busyPolls = pollMs ? 1 : 0;
    const std::string file = MakeImage(c);
    benchfig::PeakRss rss;
    rss.Start();
    std::size_t maxImages = 0;
    long long worstLagUs = 0, worstTransferLagUs = 0;
    double cpuMs = 0, wallMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::UnplugAllPrinters();
        platform::usb::WaitForUsbBus();
        std::vector<std::shared_ptr<sim::SimDfuPrinter>> plugged;
        for (int i = 0; i < printers; ++i) plugged.push_back(sim::PlugPrinter(c));
        platform::usb::WaitForUsbBus();
        // Every freshly plugged printer has its row before measuring.
        rig.table.WaitArrivalQueries();
        rig.maxLagUs = 0;
        rig.maxTransferLagUs = 0;
        rig.view.RunOnViewThread([&] {
            rig.view.lastBlocks = 0;
            rig.view.transferring = true;
        });
        {
            platform::CsLock lock(rig.state.lock);
            rig.ctx.images.ResetPeak();
        }
        const double cpuBefore = benchfig::ProcessCpuMs();
        const auto wallBefore = Clock::now();
        state.ResumeTiming();
        bool ok = false;
        HANDLE t = platform::StartThread([&] {
            ok = rig.download.StartDfuDownload(file.c_str());
            return DWORD{0};
        });
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        rig.ctx.workers.WaitAll();
        state.PauseTiming();
        wallMs += std::chrono::duration<double, std::milli>(Clock::now() - wallBefore).count();
        cpuMs += benchfig::ProcessCpuMs() - cpuBefore;
        rig.view.transferring = false;
        {
            platform::CsLock lock(rig.state.lock);
            maxImages = std::max(maxImages, rig.ctx.images.PeakCount());
        }
        // The window thread's stalls count until the re-enumerated printers are listed again.
        platform::usb::WaitForUsbBus();
        rig.table.WaitArrivalQueries();
        worstLagUs = std::max<long long>(worstLagUs, rig.maxLagUs);
        worstTransferLagUs = std::max<long long>(worstTransferLagUs, rig.maxTransferLagUs);
        if (!ok) state.SkipWithError("download failed");
        for (auto& p : plugged)
            if (p->Flash().size() != (16u << 20)) state.SkipWithError("flash size differs");
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double perDownloadMs = wallMs / iterations;
    // One download a repetition (Iterations(1)): the first is the process's first of this case.
    benchfig::PrinterCaseCounters(state, printers, pollMs, perDownloadMs, perDownloadMs);
    state.counters["window_max_stall_ms"] = static_cast<double>(worstLagUs) / 1000.0;
    state.counters["window_max_stall_transfer_ms"] = static_cast<double>(worstTransferLagUs) / 1000.0;
    const double askedMs = static_cast<double>((16u << 20) / c.transferSize) * pollMs;
    state.counters["cpu_all_threads_ms"] = cpuMs / iterations;
    state.counters["host_overhead_ms"] = perDownloadMs - askedMs;
    state.counters["image_buffers_max"] = static_cast<double>(maxImages);
    rss.Report(state);
    std::filesystem::remove(file);
}

}  // namespace

BENCHMARK(BM_Download16MiB)->ArgNames({"printers", "poll_ms"})->Args({1, 0})->Args({8, 0})->Args({1, 1})->Args({8, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
