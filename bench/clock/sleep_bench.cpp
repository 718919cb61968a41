// Reference: a DFU download sleeps bwPollTimeout after every block, 4096 times for 16 MiB at
// wTransferSize 4096; whatever each sleep overshoots adds to the download. Target: at most 0.25 s
// over those 4096 sleeps of 1 ms (61 us a sleep), on the unscaled clock.
//
// overshoot_us is the mean of (time slept - time asked) per sleep, median_us and p90_us its
// median and 90th percentile, worst_us the largest single one; cpu_us the CPU time the sleeping
// thread used per sleep (a sleep that waits out its last stretch awake pays there). On a machine
// with more threads ready than cores the mean is mostly preemption: compare the median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <ctime>

#include "platform/win/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void Report(benchmark::State& state, std::vector<double>& overs, double cpuUs)
{
    std::sort(overs.begin(), overs.end());
    double sum = 0;
    for (double o : overs) sum += o;
    const auto at = [&](double q) { return overs[static_cast<std::size_t>(q * static_cast<double>(overs.size() - 1))]; };
    state.counters["overshoot_us"] = sum / static_cast<double>(overs.size());
    state.counters["median_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["worst_us"] = overs.back();
    state.counters["cpu_us"] = cpuUs / static_cast<double>(overs.size());
}

// One sleep of range(0) ms at a time.
void BM_Sleep(benchmark::State& state)
{
    const auto ms = static_cast<DWORD>(state.range(0));
    std::vector<double> overs;
    const double cpuBefore = ThreadCpuUs();
    for (auto _ : state) {
        const auto before = Clock::now();
        Sleep(ms);
        overs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count() - ms * 1000.0);
    }
    Report(state, overs, ThreadCpuUs() - cpuBefore);
}

// The 4096 status polls of a 16 MiB download at 1 ms: total_overshoot_ms is what they add.
void BM_DownloadPolls(benchmark::State& state)
{
    constexpr int kBlocks = 4096;
    std::vector<double> overs;
    double totalUs = 0;
    const double cpuBefore = ThreadCpuUs();
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBlocks; ++i) {
            const auto before = Clock::now();
            Sleep(1);
            overs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count() - 1000.0);
        }
        totalUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count() - kBlocks * 1000.0;
    }
    Report(state, overs, ThreadCpuUs() - cpuBefore);
    state.counters["total_overshoot_ms"] = totalUs / 1000.0 / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_Sleep)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_DownloadPolls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
