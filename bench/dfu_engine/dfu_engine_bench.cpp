// Reference: the DFU engine's targets for a 16 MiB image with wTransferSize 4096 to zero-latency
// simulated printers: host-side overhead at most 0.5 s for one printer; eight printers at most
// 1.3 x the single-printer wall time with one image buffer for all; the window thread never held
// more than 50 ms. With poll_ms 0 the printers ask for no time, so the wall time is all host
// overhead (the simulated printers' own work included: they share the host's cores).
//
// The view here carries every progress update to a window thread by SendMessage, as the panel's
// controls do, and a heartbeat posted to that thread every 2 ms measures how long it was held,
// through the re-enumeration that follows each download until every arrival's row shows.
// cpu_all_threads_ms is the CPU time of the whole process per iteration: on a machine with
// fewer cores than printers the transfer is bound by it. The second argument makes each block
// ask for that many milliseconds through bwPollTimeout (one dfuDNBUSY answer per block), as a
// real printer writing its flash does; host_overhead_ms is the wall time less what the printers
// asked for (with polls it includes how far each sleep overshoots the time asked).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "dfu/dfu_download.h"
#include "dfu/dfu_suffix.h"
#include "tests/support/dfu_fakes.h"
#include "dfuif/halvex.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"
#include "sim/dfu/sim_attach.h"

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
            if (p + 1 == Bar(&r).upper) ++lastBlocks;  // this printer's last block is through
        });
    }
    std::atomic<int> lastBlocks{0};
};

double ProcessCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

long PeakRssKb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

struct Rig {
    CHalvex halvex;
    CHalvexDriver<CHalvex> driver{halvex};
    dfutest::FakePanel panel;
    WindowView view;
    dfutest::FakeHost host;
    dfutest::FakeHooks hooks;
    CDfuRequests requests{panel, driver};
    CDeviceTable table{panel, view, host, requests};
    CDfuEngineContext ctx{panel, table, requests, hooks};
    CDfuDownloadEngine download{ctx};
    HANDLE windowThread = nullptr;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<long long> maxLagUs{0};          // the whole run, re-enumeration included
    std::atomic<long long> maxTransferLagUs{0};  // while blocks are being sent
    std::atomic<bool> transferring{false};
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
                    if (transferring) {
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
    sim::SimDfuConfig c;
    sim::MakeModelConfig("pelling", c);
    c.transferSize = 4096;
    c.pollTimeout = pollMs;
    c.manifestTimeout = 0;
    c.busyPolls = pollMs ? 1 : 0;
    const std::string file = MakeImage(c);
    const long rssBefore = PeakRssKb();
    std::size_t maxImages = 0;
    long long worstLagUs = 0, worstTransferLagUs = 0;
    double cpuMs = 0, wallMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::UnplugAllPrinters();
        platform::usb::WaitForUsbBus();
        std::vector<std::shared_ptr<sim::SimDfuPrinter>> plugged;
        for (int i = 0; i < printers; ++i) {
            auto p = sim::PlugPrinter(c);
            p->RecordTranscript(false);
            plugged.push_back(p);
        }
        platform::usb::WaitForUsbBus();
        // Every freshly plugged printer has its row before measuring.
        rig.table.WaitArrivalQueries();
        rig.maxLagUs = 0;
        rig.maxTransferLagUs = 0;
        rig.view.lastBlocks = 0;
        rig.transferring = true;
        const double cpuBefore = ProcessCpuMs();
        const auto wallBefore = Clock::now();
        state.ResumeTiming();
        bool ok = false;
        HANDLE t = platform::StartThread([&] {
            ok = rig.download.StartDfuDownload(file.c_str());
            return DWORD{0};
        });
        while (WaitForSingleObject(t, 20) != WAIT_OBJECT_0) {
            platform::CsLock lock(rig.panel.PanelLock());
            maxImages = std::max(maxImages, rig.ctx.images.Count());
            // The transfer phase ends when every printer had its last block; manifestation and the
            // re-enumeration that follow are measured by window_max_stall_ms.
            if (rig.view.lastBlocks >= printers) rig.transferring = false;
        }
        rig.transferring = false;
        CloseHandle(t);
        rig.ctx.workers.WaitAll();
        state.PauseTiming();
        wallMs += std::chrono::duration<double, std::milli>(Clock::now() - wallBefore).count();
        cpuMs += ProcessCpuMs() - cpuBefore;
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
    state.counters["window_max_stall_ms"] = static_cast<double>(worstLagUs) / 1000.0;
    state.counters["window_max_stall_transfer_ms"] = static_cast<double>(worstTransferLagUs) / 1000.0;
    const double iterations = static_cast<double>(state.iterations());
    const double askedMs = static_cast<double>((16u << 20) / c.transferSize) * pollMs;
    state.counters["cpu_all_threads_ms"] = cpuMs / iterations;
    state.counters["host_overhead_ms"] = wallMs / iterations - askedMs;
    state.counters["image_buffers_max"] = static_cast<double>(maxImages);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakRssKb() - rssBefore) / 1024.0;
    std::filesystem::remove(file);
}

}  // namespace

BENCHMARK(BM_Download16MiB)->ArgNames({"printers", "poll_ms"})->Args({1, 0})->Args({8, 0})->Args({1, 1})->Args({8, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
