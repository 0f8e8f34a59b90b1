#pragma once

// The main of the benchmark files: runs the benchmarks and prints, after the runs, the ratios of the real times
// of pairs of them (of the medians with --benchmark_repetitions=N).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace BenchRatios {

/// A benchmark measured against another of the same run, with the ratio it should stay below.
struct Ratio
{
    const char* measured;
    const char* reference;
    double target;
};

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
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

inline void printRatios(const std::map<std::string, double>& t, const std::vector<Ratio>& ratios)
{
    std::printf("\n%-32s %-24s %8s %8s\n", "measured", "against", "ratio", "target");
    for (const Ratio& r : ratios)
    {
        const auto e = t.find(r.measured), h = t.find(r.reference);
        if (e == t.end() || h == t.end() || h->second <= 0)
            continue;
        std::printf("%-32s %-24s %8.2f %8.1f\n", r.measured, r.reference, e->second / h->second, r.target);
    }
}

/// Runs the registered benchmarks with the given number of OpenMP threads, then prints the ratios.
inline int runAndPrintRatios(int argc, char** argv, int threads, const std::vector<Ratio>& ratios)
{
    omp_set_num_threads(threads);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.times, ratios);
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchRatios
