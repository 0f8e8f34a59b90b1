#pragma once

#include <RavelithML/data/ImageResampler.h>

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>

#include <Eigen/Core>

namespace Ravelith::ML::detail {

/// Gives both algorithms of the resampler (intensity and label map) the target spacing.
inline void setTargetSpacing(ImageResampler& resampler, const Eigen::Vector3d& spacing)
{
    auto [intensity, labels] = resampler.algorithms();
    intensity->setTargetSpacing(spacing);
    labels->setTargetSpacing(spacing);
}

/// Gives both algorithms of the resampler the target dimensions.
inline void setTargetDimensions(ImageResampler& resampler, const Eigen::Vector3i& dimensions)
{
    auto [intensity, labels] = resampler.algorithms();
    intensity->setTargetDimensions(dimensions);
    labels->setTargetDimensions(dimensions);
}

} // namespace Ravelith::ML::detail
