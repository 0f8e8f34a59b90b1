#pragma once

// What the operation benchmarks share: a fresh set of the volume per benchmark and the reference they are
// measured against, the engine's plain in-place multiply of the volume.
#include <RavelithML/imagemath/ImageExpressions.h>

#include <Ravelith/Image/SharedImageSet.h>

#include "BenchVolume.h"

#include <memory>

namespace BenchVolume {

/// A fresh one-image set of the volume per benchmark, so that one benchmark's in-place writes do not change
/// another's input.
inline std::shared_ptr<Ravelith::SharedImageSet> volumeSet()
{
    return std::make_shared<Ravelith::SharedImageSet>(filledVolume());
}

/// The reference of the operation benchmarks: the engine's plain in-place multiply of the volume
/// (x = x * 2 on its image-set leaf, and back).
inline void engineMultiplyInPlace(benchmark::State& state)
{
    auto set = volumeSet();
    Ravelith::ImageMath::Array<Ravelith::SharedImageSet> x(*set);
    double factor = 2.0;
    for (auto _ : state)
    {
        x = x * factor;
        factor = 1.0 / factor; // values stay finite over the iterations
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

} // namespace BenchVolume
