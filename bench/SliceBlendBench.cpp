// The latent blend of the modality synthesis on two 256^3 float volumes (shift 0, scale 1) with 8 threads: the
// blend earlier × 0.75 + later × 0.25 into a copy of the earlier volume, against a hand-written OpenMP loop of
// a·wA + b·wB in double into a float volume, in the same run. After the runs the ratio blend / hand-written loop is
// printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/modelalgorithms/ModalitySynthesisKernels.h>

#include "BenchRatios.h"
#include "BenchVolume.h"

#include <Ravelith/Image/SharedImage.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

using namespace Ravelith;
using namespace BenchVolume;
namespace MS = Ravelith::ML::ModalitySynthesis;

namespace {

constexpr float kLaterWeight = 0.25f;
constexpr float kEarlierWeight = 1.0f - kLaterWeight;

/// The two volumes and the copy of the earlier one that the blend writes.
struct Volumes
{
    Volumes() : earlier(filledVolume()), later(std::make_shared<SharedImage>(earlier->descriptor()))
    {
        float* p = TypedImage<float>::cast(later->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
            p[i] = float(i % 777) * 0.25f;
        blended = earlier->clone();
    }
    static const float* data(SharedImage& image) { return TypedImage<float>::cast(image.mem())->pointer(); }

    std::shared_ptr<SharedImage> earlier;
    std::shared_ptr<SharedImage> later;
    std::unique_ptr<SharedImage> blended;
};

void Hand_Blend(benchmark::State& state)
{
    Volumes v;
    const float* a = Volumes::data(*v.earlier);
    const float* b = Volumes::data(*v.later);
    float* out = TypedImage<float>::cast(v.blended->mem())->pointer();
    const double wa = kEarlierWeight, wb = kLaterWeight;
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
            out[i] = float(double(a[i]) * wa + double(b[i]) * wb);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Synthesis_Blend(benchmark::State& state)
{
    Volumes v;
    for (auto _ : state)
    {
        MS::blendInto(*v.blended, *v.earlier, kEarlierWeight, *v.later, kLaterWeight);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

} // namespace

BENCHMARK(Hand_Blend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Synthesis_Blend)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads, {{"Synthesis_Blend", "Hand_Blend", 1.5}});
}
