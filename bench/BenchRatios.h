#pragma once

// The main of the benchmark files: runs the benchmarks on the machine as it is, then again beside a load of busy
// threads in another process (BenchLoad.h), and prints, after the runs, the ratios of the real times of pairs of
// them in both runs (of the medians with --benchmark_repetitions=N) and each benchmark's time under load against
// its time without.
#include "BenchLoad.h"

#include <RavelithML/data/ThreadWaitPolicy.h>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace BenchRatios {

/// The benchmarks run as a host of the library does: OpenMP threads that wait passively unless the environment
/// says otherwise (the process starts again before main to set it).
inline const bool passiveWaiting = (Ravelith::ML::restartWithPassiveThreadWaiting(), true);

/// Keeps freed blocks in the process, as the host does at start (tools/ravelith, README "Memory allocator"): with
/// glibc's default thresholds every volume-sized buffer is mapped afresh and its pages faulted in again, which can
/// cost more than the work measured. For benchmarks of code that allocates its results.
inline void keepFreedMemoryAsHostsDo()
{
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

/// A benchmark measured against another of the same run, against the sum of the times of several ("A+B"), or
/// against the faster of several ("A|B", of sums too: "A+B|C"), with the ratio it should stay below (0: none, the
/// ratio only shows where the time goes).
struct Ratio
{
    const char* measured;
    const char* reference;
    double target;
};

/// The sum of the times of "A+B"; -1 when one of them did not run.
inline double sumOf(const std::map<std::string, double>& times, const std::string& names)
{
    double total = 0;
    for (std::size_t begin = 0; begin <= names.size();)
    {
        const std::size_t end = std::min(names.find('+', begin), names.size());
        const auto t = times.find(names.substr(begin, end - begin));
        if (t == times.end())
            return -1;
        total += t->second;
        begin = end + 1;
    }
    return total;
}

/// The time of a benchmark, of a sum "A+B", or of the fastest of the alternatives "A|B" that ran; -1 when none ran.
inline double timeOf(const std::map<std::string, double>& times, const std::string& names)
{
    double fastest = -1;
    for (std::size_t begin = 0; begin <= names.size();)
    {
        const std::size_t end = std::min(names.find('|', begin), names.size());
        const double t = sumOf(times, names.substr(begin, end - begin));
        if (t >= 0 && (fastest < 0 || t < fastest))
            fastest = t;
        begin = end + 1;
    }
    return fastest;
}

/// The slowest a benchmark may become under the load, against its time without.
constexpr double LoadedTarget = 3.0;

/// Keeps the real time of every run for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The median of repetitions where there are several, else the one run.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
            {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
                units[run.run_name.function_name] = benchmark::GetTimeUnitString(run.time_unit);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, std::string> units;
};

/// The times of one run of every benchmark without the load and of one beside it.
struct Times
{
    std::map<std::string, double> quiet, loaded;
    std::map<std::string, std::string> units;
};

/// Runs the registered benchmarks with the given number of OpenMP threads, first on the machine as it is, then
/// beside BenchLoad::Threads busy threads of another process.
inline Times runQuietAndLoaded(int argc, char** argv, int threads)
{
    // Names the restart, so that every benchmark executable does it before main.
    (void)&passiveWaiting;
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    const char* spins = std::getenv("GOMP_SPINCOUNT");
    std::printf("OpenMP threads wait with OMP_WAIT_POLICY=%s GOMP_SPINCOUNT=%s\n", policy ? policy : "(unset)",
                spins ? spins : "(unset)");
    omp_set_num_threads(threads);
    benchmark::Initialize(&argc, argv);
    Times times;
    std::size_t ran = 0;
    {
        RatioReporter reporter;
        ran = benchmark::RunSpecifiedBenchmarks(&reporter);
        times.quiet = reporter.times;
        times.units = reporter.units;
    }
    if (ran == 0)
    {
        benchmark::Shutdown();
        return times;
    }
    std::printf("\nThe same beside %d busy threads of another process:\n", BenchLoad::Threads);
    std::fflush(stdout);
    try
    {
        const BenchLoad::Load load;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        times.loaded = reporter.times;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "no run under load: %s\n", e.what());
    }
    benchmark::Shutdown();
    return times;
}

inline void printRatios(const Times& t, const std::vector<Ratio>& ratios)
{
    if (ratios.empty())
        return;
    std::printf("\n%-40s %-32s %8s %8s %8s\n", "measured", "against", "ratio", "loaded", "target");
    for (const Ratio& r : ratios)
    {
        auto ratio = [&r](const std::map<std::string, double>& times) {
            const double e = timeOf(times, r.measured), h = timeOf(times, r.reference);
            return e < 0 || h <= 0 ? -1.0 : e / h;
        };
        const double quiet = ratio(t.quiet), loaded = ratio(t.loaded);
        if (quiet < 0)
            continue;
        if (r.target > 0)
            std::printf("%-40s %-32s %8.2f %8.2f %8.2f\n", r.measured, r.reference, quiet, loaded, r.target);
        else
            std::printf("%-40s %-32s %8.2f %8.2f %8s\n", r.measured, r.reference, quiet, loaded, "-");
    }
}

/// Each benchmark's time beside the load against its time without.
inline void printLoadedOverQuiet(const Times& t)
{
    std::printf("\n%-40s %12s %12s %5s %8s %8s\n", "under load", "quiet", "loaded", "unit", "ratio", "target");
    for (const auto& [name, quiet] : t.quiet)
    {
        const auto loaded = t.loaded.find(name);
        if (loaded == t.loaded.end() || quiet <= 0)
            continue;
        const auto unit = t.units.find(name);
        std::printf("%-40s %12.3f %12.3f %5s %8.2f %8.1f\n", name.c_str(), quiet, loaded->second,
                    unit == t.units.end() ? "" : unit->second.c_str(), loaded->second / quiet, LoadedTarget);
    }
}

/// Runs the registered benchmarks quiet and under load with the given number of OpenMP threads, then prints the
/// ratios of both runs and each benchmark's time under load against its time without.
inline int runAndPrintRatios(int argc, char** argv, int threads, const std::vector<Ratio>& ratios)
{
    const Times times = runQuietAndLoaded(argc, argv, threads);
    printRatios(times, ratios);
    printLoadedOverQuiet(times);
    return 0;
}

} // namespace BenchRatios
