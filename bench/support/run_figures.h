#pragma once
// What every bench reports beside Google Benchmark's own columns, so that a median is never read
// without what a user meets the first time:
//  - cold_*: the first repetition of a benchmark (same name and arguments) in this process. Each
//    repetition reports it, so the median row carries it unchanged beside the median.
//  - cpu_all_threads_*: CPU time of the whole process (CLOCK_PROCESS_CPUTIME_ID), every thread
//    included: the bus, driver and simulated-printer threads do most of the work, not the thread
//    that runs the benchmark loop.
//  - peak_rss_MiB: the highest resident set of the process during the repetition, and
//    peak_rss_growth_MiB how far it rose above the resident set at the repetition's start. The
//    kernel's high-water mark (VmHWM) is reset to the current RSS by writing "5" to
//    /proc/self/clear_refs at the start of each repetition; where that write is refused the mark
//    is the process's since start, and peak_rss_reset reads 0. Free heap memory is handed back
//    first (malloc_trim), so that what an earlier repetition freed and the allocator kept does
//    not hide this one's allocations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <malloc.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace benchfig {

inline double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A "VmXXX:" figure of /proc/self/status, kB.
inline long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word) {
        if (word == key) {
            long value = 0;
            in >> value;
            return value;
        }
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

class PeakRss {
public:
    // Call where the repetition's own memory starts to count.
    void Start()
    {
        malloc_trim(0);
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        m_reset = clear.good();
        m_baseKb = StatusKb("VmRSS:");
    }
    void Report(benchmark::State& state) const
    {
        const long peakKb = StatusKb("VmHWM:");
        state.counters["peak_rss_MiB"] = static_cast<double>(peakKb) / 1024.0;
        state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakKb - m_baseKb) / 1024.0;
        state.counters["peak_rss_reset"] = m_reset ? 1 : 0;
    }

private:
    long m_baseKb = 0;
    bool m_reset = false;
};

// The value of the first repetition recorded under 'key' (this one's, when it is the first).
inline double First(const std::string& key, double value)
{
    static std::mutex lock;
    static std::map<std::string, double> first;
    std::lock_guard guard(lock);
    return first.emplace(key, value).first->second;
}

// Every repetition recorded under 'key', in order (for ratios against another benchmark's median).
inline std::vector<double>& Recorded(const std::string& key)
{
    static std::map<std::string, std::vector<double>> all;
    return all[key];
}

inline double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figures of a download to 'printers' printers at 'pollMs' poll time that every multi-printer
// bench reports: cold_ms (the first download of that case in the process), and for more than one
// printer x_one_printer, its wall time over the median of the one-printer downloads at the same
// pacing (run before it), judged against 1.05 (goal_1_05x_met) for device-paced printers only:
// zero-latency printers ask for no time, so several are bound by CPU on a small machine.
inline void PrinterCaseCounters(benchmark::State& state, int printers, unsigned pollMs, double wallMs, double firstMs)
{
    const std::string key = std::to_string(printers) + "/" + std::to_string(pollMs);
    Recorded(key).push_back(wallMs);
    state.counters["cold_ms"] = First(key, firstMs);
    if (printers > 1) {
        const double one = Median(Recorded("1/" + std::to_string(pollMs)));
        if (one > 0) {
            state.counters["x_one_printer"] = wallMs / one;
            if (pollMs) state.counters["goal_1_05x_met"] = wallMs / one <= 1.05 ? 1 : 0;
        }
    }
}

}  // namespace benchfig
