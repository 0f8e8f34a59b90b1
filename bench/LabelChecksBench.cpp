// The label-value scan of the data checks on one 256^3 label volume (values 0 to 3, three of them listed), as
// uint8 and as float, with 8 threads, against a plain OpenMP loop over the same values that marks the listed ones
// and counts the others (with the list fixed at compile time), in the same run.
// After the runs the ratio scan / plain loop is printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/labelmaps/CheckDataOperation.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "BenchRatios.h"
#include "BenchVolume.h"

#include <cstdint>
#include <memory>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace BenchVolume;

namespace {

template <typename T>
std::shared_ptr<SharedImageSet> labelVolume()
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(Utils::imageTypeId<T>(), N, N, N, 1));
    T* p = TypedImage<T>::cast(image->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (std::int64_t i = 0; i < Count; ++i)
        p[i] = static_cast<T>((i / 7) % 4);
    auto set = std::make_shared<SharedImageSet>(image);
    tagAsTarget(*set);
    return set;
}

template <typename T>
void setLabelBytes(benchmark::State& state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Count * std::int64_t(sizeof(T)));
}

template <typename T>
void plainLoop(benchmark::State& state)
{
    auto set = labelVolume<T>();
    const T* p = TypedImage<T>::cast(set->mem(0))->pointer();
    const double listed[3] = {1, 2, 3};
    for (auto _ : state)
    {
        std::uint64_t unexpected = 0;
        char found[3] = {0, 0, 0};
#pragma omp parallel for schedule(static) reduction(+ : unexpected) reduction(| : found[:3])
        for (int z = 0; z < N; ++z)
            for (std::int64_t i = std::int64_t(z) * N * N, end = i + std::int64_t(N) * N; i < end; ++i)
            {
                const double v = static_cast<double>(p[i]);
                bool hit = false;
                for (int k = 0; k < 3; ++k)
                    if (v == listed[k])
                    {
                        found[k] = 1;
                        hit = true;
                    }
                if (!hit && v != 0.0)
                    ++unexpected;
            }
        benchmark::DoNotOptimize(unexpected);
        benchmark::DoNotOptimize(found);
    }
    setLabelBytes<T>(state);
}

template <typename T>
void checkData(benchmark::State& state)
{
    auto set = labelVolume<T>();
    CheckDataOperation op;
    op.p_labelValues.setValue({1, 2, 3});
    for (auto _ : state)
        benchmark::DoNotOptimize(op.processImages(set));
    setLabelBytes<T>(state);
}

void Plain_LabelValueLoopUint8(benchmark::State& state)
{
    plainLoop<uint8_t>(state);
}
void Operation_CheckDataUint8(benchmark::State& state)
{
    checkData<uint8_t>(state);
}
void Plain_LabelValueLoopFloat(benchmark::State& state)
{
    plainLoop<float>(state);
}
void Operation_CheckDataFloat(benchmark::State& state)
{
    checkData<float>(state);
}

} // namespace

BENCHMARK(Plain_LabelValueLoopUint8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_CheckDataUint8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_LabelValueLoopFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_CheckDataFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Operation_CheckDataUint8", "Plain_LabelValueLoopUint8", 1.5},
                                           {"Operation_CheckDataFloat", "Plain_LabelValueLoopFloat", 1.5}});
}
