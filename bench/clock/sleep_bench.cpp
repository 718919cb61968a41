// Reference: a DFU download sleeps bwPollTimeout after every block, 4096 times for 16 MiB at
// wTransferSize 4096; whatever each sleep overshoots adds to the download. Target: at most 0.25 s
// over those 4096 sleeps of 1 ms (61 us a sleep), on the unscaled clock.
//
// overshoot_us is the mean of (time slept - time asked) per sleep, median_us and p90_us its
// median and 90th percentile, worst_us the largest single one; cpu_all_threads_us the CPU time of
// the whole process per sleep (a sleep that waits out its last stretch awake pays there, and so
// would any timer thread of the clock). On a machine with more threads ready than cores the mean
// is mostly preemption: compare the median. cold_* is the first repetition of the process
// (bench/support/run_figures.h): run with --benchmark_repetitions=N to see it beside the median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <string>

#include "bench/support/run_figures.h"
#include "platform/win/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuUs() { return benchfig::ProcessCpuMs() * 1e3; }

void Report(benchmark::State& state, const std::string& key, std::vector<double>& overs, double cpuUs)
{
    std::sort(overs.begin(), overs.end());
    double sum = 0;
    for (double o : overs) sum += o;
    const auto at = [&](double q) { return overs[static_cast<std::size_t>(q * static_cast<double>(overs.size() - 1))]; };
    state.counters["overshoot_us"] = sum / static_cast<double>(overs.size());
    state.counters["median_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["worst_us"] = overs.back();
    state.counters["cpu_all_threads_us"] = cpuUs / static_cast<double>(overs.size());
    state.counters["cold_overshoot_us"] = benchfig::First(key + "/mean", sum / static_cast<double>(overs.size()));
    state.counters["cold_median_us"] = benchfig::First(key + "/median", at(0.5));
}

// One sleep of range(0) ms at a time.
void BM_Sleep(benchmark::State& state)
{
    const auto ms = static_cast<DWORD>(state.range(0));
    std::vector<double> overs;
    const double cpuBefore = ProcessCpuUs();
    for (auto _ : state) {
        const auto before = Clock::now();
        Sleep(ms);
        overs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count() - ms * 1000.0);
    }
    Report(state, "sleep" + std::to_string(ms), overs, ProcessCpuUs() - cpuBefore);
}

// The 4096 status polls of a 16 MiB download at 1 ms: total_overshoot_ms is what they add.
void BM_DownloadPolls(benchmark::State& state)
{
    constexpr int kBlocks = 4096;
    std::vector<double> overs;
    double totalUs = 0;
    const double cpuBefore = ProcessCpuUs();
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBlocks; ++i) {
            const auto before = Clock::now();
            Sleep(1);
            overs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count() - 1000.0);
        }
        totalUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count() - kBlocks * 1000.0;
    }
    Report(state, "polls", overs, ProcessCpuUs() - cpuBefore);
    state.counters["total_overshoot_ms"] = totalUs / 1000.0 / static_cast<double>(state.iterations());
    state.counters["cold_total_overshoot_ms"] = benchfig::First("polls/total", state.counters["total_overshoot_ms"]);
}

}  // namespace

BENCHMARK(BM_Sleep)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_DownloadPolls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
