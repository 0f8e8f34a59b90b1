#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <memory>
#include <utility>
#include <vector>

namespace Ravelith {

class SharedImageSet;

/// The intensity distribution of the images of the set whose component list holds it, for windowing.
///
/// Nothing is cached: every query reads the current pixels and mask of the image. A query pools the channels
/// of every pixel and counts real intensities (stored value / scale - shift); NaN values are never counted.
/// Quantiles are exact: the quantile p of n counted values, sorted ascending as v[0..n-1], is v at position
/// p (n - 1), interpolated linearly between the two neighbouring values when the position is not whole.
class HistogramDataComponent : public TemporaryDataComponent, public DataComponentWithParentInterface
{
public:
    /// For the set (the list that takes the component makes its owner the parent in any case).
    explicit HistogramDataComponent(SharedImageSet* set = nullptr);
    ~HistogramDataComponent() override;

    std::unique_ptr<DataComponentBase> clone() const override;

    /// The set the component describes, or null.
    SharedImageSet* imageSet() const;

    /// The quantiles of image `index` of the set, one per fraction (fractions are clamped to [0, 1]; a NaN
    /// fraction gives NaN). With useMask, pixels that the image's mask excludes are not counted. Without any
    /// counted value every quantile is NaN. Throws std::logic_error without a set, std::out_of_range for an
    /// index outside the set and std::runtime_error when the image has no readable pixels or its mask
    /// cannot be rendered.
    std::vector<double> quantiles(int index, const std::vector<double>& fractions, bool useMask = true) const;

    /// (window, level) of the interval from the quantile `lower` to the quantile 1 - `upper` of image `index`
    /// (so that the fraction `lower` of the counted values lies below it and the fraction `upper` above it):
    /// window = high - low, level = (low + high) / 2. Errors as quantiles().
    std::pair<double, double> computeAutoWindowing(double lower, double upper, int index, bool useMask = true) const;
};

} // namespace Ravelith
