// The heavy pixel work of the MRI bias-field correction on one 256^3 volume with 8 threads: the float quotient of
// a uint16 image set by a one-image float field into a new set, and the mean of that quotient, each against a
// hand-written OpenMP loop doing the same in the same run. After the runs the ratios correction / hand-written
// loop are printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionKernels.h>

#include "BenchRatios.h"
#include "BenchVolume.h"

#include <Ravelith/Image/SharedImageSet.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

using namespace Ravelith;
using namespace BenchVolume;
namespace BFC = Ravelith::ML::BiasFieldCorrection;

namespace {

/// The input (uint16) and the field (float, zero at every 97th voxel), one image each.
struct Volumes
{
    Volumes()
    {
        auto in = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::USHORT, N, N, N, 1));
        auto f = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, N, N, N, 1));
        std::uint16_t* p = TypedImage<std::uint16_t>::cast(in->mem())->pointer();
        float* q = TypedImage<float>::cast(f->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
        {
            p[i] = std::uint16_t(i % 4000);
            q[i] = i % 97 == 0 ? 0.f : 0.5f + float(i % 7) * 0.25f;
        }
        input.add(in);
        field.add(f);
    }
    const std::uint16_t* inputData()
    {
        return TypedImage<std::uint16_t>::cast(input.mem(0))->pointer();
    }
    const float* fieldData()
    {
        return TypedImage<float>::cast(field.mem(0))->pointer();
    }

    SharedImageSet input;
    SharedImageSet field;
};

void Hand_FloatQuotient(benchmark::State& state)
{
    Volumes v;
    const std::uint16_t* a = v.inputData();
    const float* b = v.fieldData();
    for (auto _ : state)
    {
        auto out = std::make_unique<SharedImageSet>();
        auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, N, N, N, 1));
        float* o = TypedImage<float>::cast(image->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
            o[i] = b[i] != 0.f ? float(double(a[i]) / double(b[i])) : 0.f;
        out->add(image);
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Hand_QuotientMean(benchmark::State& state)
{
    Volumes v;
    const std::uint16_t* a = v.inputData();
    const float* b = v.fieldData();
    for (auto _ : state)
    {
        double sum = 0;
#pragma omp parallel for schedule(static) num_threads(Threads) reduction(+ : sum)
        for (std::int64_t i = 0; i < Count; ++i)
            sum += b[i] != 0.f ? double(a[i]) / double(b[i]) : 0.0;
        benchmark::DoNotOptimize(sum / double(Count));
    }
    setBytes(state);
}

void Correction_FloatQuotient(benchmark::State& state)
{
    Volumes v;
    for (auto _ : state)
    {
        auto out = BFC::quotient(BFC::SetLeaf(v.input), BFC::SetLeaf(v.field)).evaluateIntoImage<float>(false);
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Correction_QuotientMean(benchmark::State& state)
{
    Volumes v;
    for (auto _ : state)
        benchmark::DoNotOptimize(BFC::quotient(BFC::SetLeaf(v.input), BFC::SetLeaf(v.field)).mean());
    setBytes(state);
}

} // namespace

BENCHMARK(Hand_FloatQuotient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hand_QuotientMean)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Correction_FloatQuotient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Correction_QuotientMean)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Correction_FloatQuotient", "Hand_FloatQuotient", 2.0},
                                           {"Correction_QuotientMean", "Hand_QuotientMean", 2.0}});
}
