// The training-data pipeline from a spec: 64 float volumes of 128^3 voxels written as MetaImage files,
// a data list over them, then reader -> preprocess (z-score normalisation) -> batches of 4 -> prefetch. One
// iteration is one pass over the list (64 items). Measured with everything on one thread (one OpenMP thread,
// no prefetch worker) and with the parallel work the parameters allow: OpenMP threads in the reader and the
// normalisation, the prefetch worker, and a memory cache preparing items on several threads. Plain loops doing the
// same copy and normalisation on volumes held in memory show how far this machine lets such work scale, and the
// pipelines without the normalisation what reading the files alone gains from the threads.
#include "BenchRatios.h"

#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Filesystem.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

constexpr int Volumes = 64, N = 128, Batch = 4, Threads = 8;

/// The volumes and their data list, written once.
const std::string& dataList()
{
    static Filesystem::TemporaryDirectory folder;
    static const std::string list = [] {
        const std::string dir = folder.path().string();
        std::vector<float> voxels(std::size_t(N) * N * N);
        std::ofstream listFile(dir + "/datalist.txt");
        listFile << "#image\n";
        for (int v = 0; v < Volumes; ++v)
        {
            for (std::size_t i = 0; i < voxels.size(); ++i)
                voxels[i] = float((i * 7 + std::size_t(v) * 13) % 1000) * 0.25f - 50.0f;
            const std::string name = "volume_" + std::to_string(v);
            std::ofstream(dir + "/" + name + ".mhd")
                << "ObjectType = Image\nNDims = 3\nDimSize = " << N << " " << N << " " << N
                << "\nElementType = MET_FLOAT\nElementSpacing = 1 1 1\nOffset = 0 0 0\n"
                   "TransformMatrix = 1 0 0 0 1 0 0 0 1\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
                   "ElementDataFile = "
                << name << ".raw\n";
            std::ofstream(dir + "/" + name + ".raw", std::ios::binary)
                .write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(float)));
            listFile << name << ".mhd\n";
        }
        return dir + "/datalist.txt";
    }();
    return list;
}

std::string pipelineSpec(bool prefetch, bool cache, bool normalise)
{
    std::string text = "- datalist:\n    path: " + dataList() + "\n";
    if (cache)
        text += "- memory_cache:\n    num_threads: " + std::to_string(Threads) + "\n";
    if (normalise)
        text += "- preprocess:\n    operation_sequence:\n      - NormalizeNormal: {}\n";
    text += "- batch:\n    batch_size: " + std::to_string(Batch) + "\n";
    if (prefetch)
        text += "- prefetch:\n    prefetch_size: " + std::to_string(Batch) + "\n";
    return text;
}

void run(benchmark::State& state, int threads, bool prefetch, bool cache, bool normalise = true)
{
    omp_set_num_threads(threads);
    auto tree = PropertiesYAML::createFromString(pipelineSpec(prefetch, cache, normalise));
    Dataset dataset;
    dataset.buildPipeline(propertyToDataLoaderSpecs(*tree), Phase::Training);
    // One pass before the timing: it fills the memory cache (what later passes measure is serving from it) and
    // brings the files into the page cache for every variant alike.
    const auto pass = [&dataset] {
        dataset.reset();
        int batches = 0;
        while (auto item = dataset.next())
        {
            benchmark::DoNotOptimize(*item);
            ++batches;
        }
        return batches == Volumes / Batch;
    };
    if (!pass())
    {
        state.SkipWithError("the pipeline did not give all batches");
        return;
    }
    std::int64_t items = 0;
    for (auto _ : state)
    {
        if (!pass())
        {
            state.SkipWithError("the pipeline did not give all batches");
            return;
        }
        items += Volumes;
    }
    state.SetItemsProcessed(items);
    omp_set_num_threads(Threads);
}

void Pipeline_OneThread(benchmark::State& state)
{
    run(state, 1, false, false);
}
void Pipeline_Parallel(benchmark::State& state)
{
    run(state, Threads, true, false);
}
void Pipeline_ParallelCached(benchmark::State& state)
{
    run(state, Threads, true, true);
}
/// The same pipelines without the normalisation: what reading the files alone gains from the threads.
void Reading_OneThread(benchmark::State& state)
{
    run(state, 1, false, false, false);
}
void Reading_Parallel(benchmark::State& state)
{
    run(state, Threads, true, false, false);
}

/// The machine's own ceiling for this work: the 64 volumes, held in memory, each copied into a new buffer (what
/// reading a file does) and normalised to zero mean and unit deviation by plain loops over the same bytes as the
/// pipeline: a sum pass and a squares pass with vectorised double lanes, and a write pass; one volume per thread.
/// Its speed-up from 1 to 8 threads is what memory-bound work on these bytes can reach on this machine.
/// The loops run on a thread of their own, so that their OpenMP team ends with them: an idle team left on the
/// main thread makes the OpenMP runtime count more threads than cores and put every team to sleep between
/// parallel regions, which would slow the pipelines measured after it.
void plainLoops(benchmark::State& state, int threads);
void plainCopyAndNormalise(benchmark::State& state, int threads)
{
    std::thread([&state, threads] { plainLoops(state, threads); }).join();
}

void plainLoops(benchmark::State& state, int threads)
{
    const std::size_t count = std::size_t(N) * N * N;
    static const std::vector<std::vector<float>> volumes = [count] {
        std::vector<std::vector<float>> v(Volumes, std::vector<float>(count));
        for (int k = 0; k < Volumes; ++k)
            for (std::size_t i = 0; i < count; ++i)
                v[std::size_t(k)][i] = float((i * 7 + std::size_t(k) * 13) % 1000) * 0.25f - 50.0f;
        return v;
    }();
    const std::ptrdiff_t n = std::ptrdiff_t(count);
    std::int64_t items = 0;
    for (auto _ : state)
    {
#pragma omp parallel for schedule(dynamic) num_threads(threads)
        for (int k = 0; k < Volumes; ++k)
        {
            const float* in = volumes[std::size_t(k)].data();
            // A fresh buffer per volume, as a reader allocates one per file.
            std::unique_ptr<float[]> buffer(new float[count]);
            float* out = buffer.get();
            std::memcpy(out, in, count * sizeof(float));
            double sum = 0;
#pragma omp simd reduction(+ : sum)
            for (std::ptrdiff_t i = 0; i < n; ++i)
                sum += double(out[i]);
            const double mean = sum / double(count);
            double squares = 0;
#pragma omp simd reduction(+ : squares)
            for (std::ptrdiff_t i = 0; i < n; ++i)
                squares += (double(out[i]) - mean) * (double(out[i]) - mean);
            const double deviation = std::sqrt(squares / double(count - 1));
            const double scale = deviation > 0 ? 1.0 / deviation : 1.0;
#pragma omp simd
            for (std::ptrdiff_t i = 0; i < n; ++i)
                out[i] = float((double(out[i]) - mean) * scale);
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        }
        items += Volumes;
    }
    state.SetItemsProcessed(items);
}

void Plain_OneThread(benchmark::State& state)
{
    plainCopyAndNormalise(state, 1);
}
void Plain_Parallel(benchmark::State& state)
{
    plainCopyAndNormalise(state, Threads);
}

/// Building a pipeline of a reader and many steps of one loader, which all take generated output names: the time
/// per step stays flat as the steps grow (Google Benchmark's fitted complexity is O(N)).
void Build_ManySteps(benchmark::State& state)
{
    const int steps = int(state.range(0));
    std::string text = "- datalist:\n    path: " + dataList() + "\n";
    for (int s = 0; s < steps; ++s)
        text += "- filter_empty_element_content: {}\n";
    const std::vector<DataLoaderSpecs> specs = propertyToDataLoaderSpecs(*PropertiesYAML::createFromString(text));
    for (auto _ : state)
    {
        Dataset dataset;
        dataset.buildPipeline(specs, Phase::Training);
        benchmark::DoNotOptimize(dataset);
    }
    state.SetItemsProcessed(state.iterations() * steps);
    state.SetComplexityN(steps);
}

/// Items per second of each benchmark and its speed-up against the first, which runs on one thread.
void printSpeedUps(const std::map<std::string, double>& t, std::initializer_list<const char*> names)
{
    const auto one = t.find(*names.begin());
    for (const char* name : names)
        if (t.count(name) && t.at(name) > 0)
            std::printf("%-26s %12.1f %12.2f\n", name, Volumes * 1e3 / t.at(name),
                        one != t.end() && one->second > 0 ? one->second / t.at(name) : 0.0);
}

} // namespace

BENCHMARK(Plain_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_Parallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pipeline_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pipeline_Parallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pipeline_ParallelCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reading_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reading_Parallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Build_ManySteps)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

int main(int argc, char** argv)
{
    registerAllFamilies();
    dataList();
    const BenchRatios::Times times = BenchRatios::runQuietAndLoaded(argc, argv, Threads);
    for (const auto* run : {&times.quiet, &times.loaded})
    {
        const auto& t = *run;
        std::printf("\n%-26s %12s %12s   %s\n", "pipeline", "items/s", "speed-up",
                    run == &times.quiet ? "" : "(loaded)");
        printSpeedUps(t, {"Pipeline_OneThread", "Pipeline_Parallel", "Pipeline_ParallelCached"});
        printSpeedUps(t, {"Reading_OneThread", "Reading_Parallel"});
        printSpeedUps(t, {"Plain_OneThread", "Plain_Parallel"});
    }
    std::printf("(speed-up target: 4.0 on 8 cores where the work allows it; the plain loops' speed-up is the "
                "machine's ceiling for these bytes, the reading's what the files alone allow)\n");
    BenchRatios::printLoadedOverQuiet(times);
    return 0;
}
