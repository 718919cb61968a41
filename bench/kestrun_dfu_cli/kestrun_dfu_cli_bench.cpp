// Reference: `kestrun-dfu download` of a 16 MiB image (wTransferSize 4096) as a whole process,
// from its start to its exit: to one zero-latency simulated printer the host overhead (the whole
// wall time: the printer asks for none) is at most 0.3 s; with --all to eight device-paced
// printers (each block answers dfuDNBUSY once with bwPollTimeout 1 ms) the wall time is at most
// 1.05 x that of one such printer. host_overhead_ms is the wall time less what the printers asked
// for (4096 blocks x poll ms). The child runs with its own state folder, so the update history of
// the runs goes there.
// Beside the median (run with --benchmark_repetitions=N): cold_ms, the very first run of that case
// in this process (the tool's pages and libraries not yet cached); cpu_all_threads_ms, the child's
// user + system time over all its threads (from wait4, so the bench's own waiting is not in it);
// peak_rss_MiB, the child's highest resident set (each run is a process of its own, so the peak is
// that run's); x_one_printer for eight printers, against the median of one printer at the same
// pacing, judged (goal_1_05x_met) for device-paced printers only: zero-latency printers ask for no
// time and eight of them are bound by CPU on a machine with fewer cores.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/run_figures.h"
#include "dfu/dfu_suffix.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kImageBytes = 16u << 20;
constexpr unsigned kTransferSize = 4096;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("kestrun-dfu-cli-bench-" + std::to_string(::getpid()));
    std::string image;
    Scratch()
    {
        fs::create_directories(dir);
        std::vector<BYTE> content(kImageBytes);
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<BYTE>(i * 31 + 7);
        const auto suffix = BuildDfuSuffix(DfuTargetIds{0x3E2A, 0x0304, 1}, content.data(), content.size());
        content.insert(content.end(), suffix.begin(), suffix.end());
        image = (dir / "app16.dfu").string();
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Scratch& TheScratch()
{
    static Scratch s;
    return s;
}

struct ChildRun {
    int status = -1;  // exit status, or -1
    double cpuMs = 0;
    double peakRssMiB = 0;
};

// Runs kestrun-dfu from this program's folder and waits for it.
ChildRun RunTool(const std::vector<std::string>& args, const std::string& stateHome)
{
    std::vector<std::string> argv{(fs::canonical("/proc/self/exe").parent_path() / "kestrun-dfu").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_STATE_HOME=", 0)) env.push_back(*e);
    env.push_back("XDG_STATE_HOME=" + stateHome);
    env.push_back("KESTRUN_NO_USB=1");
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
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) == 0 &&
        wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
        run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
        run.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

void BM_CliDownload16MiB(benchmark::State& state)
{
    const int printers = static_cast<int>(state.range(0));
    const int pollMs = static_cast<int>(state.range(1));
    Scratch& s = TheScratch();
    std::string spec = "dfu:count=" + std::to_string(printers);
    if (pollMs) spec += ",poll=" + std::to_string(pollMs) + ",busy=1";
    const std::vector<std::string> args{"--no-usb", "--sim", spec, "--all", "download", s.image};
    double wallMs = 0, cpuMs = 0, peakMiB = 0, firstMs = 0;
    for (auto _ : state) {
        const auto before = std::chrono::steady_clock::now();
        const ChildRun run = RunTool(args, s.dir.string());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        state.SetIterationTime(ms / 1000.0);
        if (wallMs == 0) firstMs = ms;
        wallMs += ms;
        cpuMs += run.cpuMs;
        peakMiB = std::max(peakMiB, run.peakRssMiB);
        if (run.status != 0) {
            state.SkipWithError("kestrun-dfu failed");
            return;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double perRunMs = wallMs / iterations;
    benchfig::PrinterCaseCounters(state, printers, static_cast<unsigned>(pollMs), perRunMs, firstMs);
    const double asked = static_cast<double>(kImageBytes / kTransferSize) * pollMs;
    state.counters["host_overhead_ms"] = perRunMs - asked;
    state.counters["cpu_all_threads_ms"] = cpuMs / iterations;
    state.counters["peak_rss_MiB"] = peakMiB;
}

}  // namespace

BENCHMARK(BM_CliDownload16MiB)
    ->ArgNames({"printers", "poll_ms"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
