// Reference: `kestrun-dfu download` of a 16 MiB image (wTransferSize 4096) as a whole process.
//  - BM_RecordOnOff: to a simulated Pelling in DFU mode behind emulated usbfs (the libusb back end),
//    without and with --record. Goal: with at most 1.05 x the wall time without, and a peak
//    resident set at most 2 MiB above (data beyond the kept limit is hashed, not held).
//  - BM_ReplayOrSimulator: the recording made by the last recorded run, replayed
//    (--sim replay:FILE) against the simulated printer it was made from (--sim dfu:model=pelling),
//    both on the in-process bus. Goal: the replay at most 1.0 x the simulator's wall time.
// Each run is a process of its own: cpu_all_threads_ms is its user + system time (wait4),
// peak_rss_MiB its highest resident set (as /usr/bin/time reports it). Run the repetitions
// interleaved (--benchmark_enable_random_interleaving=true) so that a change of load on the
// machine falls on both sides of each comparison.
// The emulated bus needs umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0); without
// it the cases say so and stop. KESTRUN_BENCH_KEEP=DIR keeps the image and recording in DIR.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dfu/dfu_suffix.h"
#include "platform/usb/usb_host.h"
#include "platform/usb/usbfs_emulation.h"
#include "sim/dfu/sim_attach.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kImageBytes = 16u << 20;

struct Scratch {
    bool keep = std::getenv("KESTRUN_BENCH_KEEP") != nullptr;
    fs::path dir = keep ? fs::path(std::getenv("KESTRUN_BENCH_KEEP"))
                        : fs::temp_directory_path() / ("kestrun-recording-bench-" + std::to_string(::getpid()));
    std::string image, recording;
    Scratch()
    {
        fs::create_directories(dir);
        sim::SimDfuConfig pelling;
        sim::MakeModelConfig("pelling", pelling);
        std::vector<BYTE> content(kImageBytes);
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<BYTE>(i * 31 + 7);
        const auto suffix = BuildDfuSuffix(DfuTargetIds{pelling.vendorId, pelling.dfuProductId, 1}, content.data(),
                                           content.size());
        content.insert(content.end(), suffix.begin(), suffix.end());
        image = (dir / "app16.dfu").string();
        recording = (dir / "download16.json").string();
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!keep) fs::remove_all(dir, ec);
    }
};

Scratch& TheScratch()
{
    static Scratch s;
    return s;
}

struct ChildRun {
    int status = -1;
    double wallMs = 0, cpuMs = 0, peakRssMiB = 0;
};

ChildRun RunTool(const std::vector<std::string>& args, const std::string& stateHome)
{
    // Through /usr/bin/time for the peak resident set: a child spawned from this (large) process
    // starts out in its memory, and the kernel counts that in the child's own peak.
    const std::string rssFile = stateHome + "/peak-rss-kb";
    std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", rssFile,
                                  (fs::canonical("/proc/self/exe").parent_path() / "kestrun-dfu").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("XDG_STATE_HOME=", 0) && v.rfind("KESTRUN_NO_USB=", 0)) env.push_back(v);
    }
    env.push_back("XDG_STATE_HOME=" + stateHome);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = -1;
    rusage usage{};
    ChildRun run;
    const auto before = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) == 0 &&
        wait4(pid, &status, 0, &usage) == pid) {
        run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
        run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
        double kb = 0;
        std::ifstream(rssFile) >> kb;
        run.peakRssMiB = kb / 1024.0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The medians of the other case, for the ratios: each case's runs by name.
std::map<std::string, std::vector<ChildRun>>& Runs()
{
    static std::map<std::string, std::vector<ChildRun>> runs;
    return runs;
}

double MedianWall(const std::string& name)
{
    auto runs = Runs()[name];
    if (runs.empty()) return 0;
    std::sort(runs.begin(), runs.end(), [](const ChildRun& a, const ChildRun& b) { return a.wallMs < b.wallMs; });
    return runs[runs.size() / 2].wallMs;
}

double MedianRss(const std::string& name)
{
    auto runs = Runs()[name];
    if (runs.empty()) return 0;
    std::sort(runs.begin(), runs.end(), [](const ChildRun& a, const ChildRun& b) { return a.peakRssMiB < b.peakRssMiB; });
    return runs[runs.size() / 2].peakRssMiB;
}

void Report(benchmark::State& state, const std::string& name, const ChildRun& run)
{
    Runs()[name].push_back(run);
    state.SetIterationTime(run.wallMs / 1000.0);
    state.counters["cpu_all_threads_ms"] = run.cpuMs;
    state.counters["peak_rss_MiB"] = run.peakRssMiB;
    state.counters["median_wall_ms_so_far"] = MedianWall(name);
}

// The emulated printer for the recorded and unrecorded runs, made once.
struct Emulated {
    std::unique_ptr<platform::usb::UsbfsEmulation> emulation;
    Emulated()
    {
        std::string why;
        if (!platform::usb::UsbfsEmulation::Available(why)) return;
        emulation = std::make_unique<platform::usb::UsbfsEmulation>();
        platform::usb::UsbHost::Instance().SetListener(emulation.get());
    }
    ~Emulated()
    {
        if (!emulation) return;
        sim::UnplugAllPrinters();
        platform::usb::UsbHost::Instance().WaitIdle();
        platform::usb::UsbHost::Instance().SetListener(nullptr);
    }
};

sim::SimDfuConfig Pelling()
{
    sim::SimDfuConfig c;
    sim::MakeModelConfig("pelling", c);
    c.face = sim::PrinterFace::DfuMode;
    return c;
}

void BM_RecordOnOff(benchmark::State& state)
{
    static Emulated emulated;
    if (!emulated.emulation) {
        state.SkipWithError("needs umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0)");
        return;
    }
    Scratch& s = TheScratch();
    const bool record = state.range(0) != 0;
    const std::string name = record ? "record" : "plain";
    for (auto _ : state) {
        // A printer fresh in DFU mode for each run: the download resets it to its run-time face.
        sim::UnplugAllPrinters();
        sim::PlugPrinter(Pelling());
        platform::usb::UsbHost::Instance().WaitIdle();
        std::vector<std::string> args;
        if (record) args = {"--record", s.recording};
        args.insert(args.end(), {"download", s.image, "wait", "list"});
        const ChildRun run = RunTool(args, s.dir.string());
        if (run.status != 0) {
            state.SkipWithError("kestrun-dfu failed");
            return;
        }
        Report(state, name, run);
    }
    if (record && MedianWall("plain") > 0) {
        state.counters["x_without"] = MedianWall("record") / MedianWall("plain");
        state.counters["rss_over_without_MiB"] = MedianRss("record") - MedianRss("plain");
    }
}

void BM_ReplayOrSimulator(benchmark::State& state)
{
    Scratch& s = TheScratch();
    const bool replay = state.range(0) != 0;
    if (replay && !fs::exists(s.recording)) {
        state.SkipWithError("no recording: BM_RecordOnOff/record:1 makes it");
        return;
    }
    const std::string name = replay ? "replay" : "simulator";
    const std::string sim = replay ? "replay:" + s.recording : "dfu:model=pelling";
    for (auto _ : state) {
        const ChildRun run = RunTool({"--no-usb", "--sim", sim, "download", s.image, "wait", "list"}, s.dir.string());
        if (run.status != 0) {
            state.SkipWithError("kestrun-dfu failed");
            return;
        }
        Report(state, name, run);
    }
    if (replay && MedianWall("simulator") > 0) state.counters["x_simulator"] = MedianWall("replay") / MedianWall("simulator");
}

}  // namespace

BENCHMARK(BM_RecordOnOff)->ArgName("record")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReplayOrSimulator)->ArgName("replay")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
