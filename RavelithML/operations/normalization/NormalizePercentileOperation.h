#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <optional>
#include <utility>
#include <vector>

namespace Ravelith {
class MemImage;
class SharedImage;
template <typename T>
class TypedImage;
} // namespace Ravelith

namespace Ravelith::ML {

/// Maps every image linearly so that its intensity at the fraction "min_percentile" becomes 0 and its
/// intensity at "max_percentile" becomes 1 (both fractions in [0, 1]), optionally clamped to [0, 1]. With
/// "ignore_zeros" pixels of intensity 0 are left out of the percentile search (they are still mapped). The
/// percentiles come from the set's HistogramDataComponent. Where both percentiles have the same intensity (a
/// constant image, or a background that takes up both fractions) every pixel becomes 0, with an
/// unexpected-behaviour warning. Images are changed in place; a set with an image that is not float is first
/// converted as a whole by an implicit MakeFloatOperation.
class NormalizePercentileOperation : public Operation
{
public:
    explicit NormalizePercentileOperation(float minPercentile = 0.f, float maxPercentile = 1.f,
                                          bool clampValues = false, bool ignoreZeros = false);
    ~NormalizePercentileOperation() override;

    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<float, Operation> p_minPercentile;
    AdvancedParameter<float, Operation> p_maxPercentile;
    AdvancedParameter<bool, Operation> p_clampValues;
    AdvancedParameter<bool, Operation> p_ignoreZeros;

private:
    /// Per image of the input, the (window, level) of its percentiles where they can be taken from the input
    /// itself, before the implicit conversion (see the source); empty where the converted image is needed.
    std::vector<std::optional<std::pair<double, double>>> windowsOfIntegerImages(SharedImageSet& input) const;
    /// Maps the image in place by its percentiles' (window, level).
    void normalise(SharedImage& image, std::pair<double, double> windowLevel) const;
    /// The float image that converting `from` (an unmapped integer image of at most 16 bits) and then
    /// normalise() would give, made in one pass: each stored value looked up in a table of what normalise()
    /// makes of it.
    std::unique_ptr<TypedImage<float>> convertAndNormalise(const MemImage& from,
                                                           std::pair<double, double> windowLevel) const;
};

} // namespace Ravelith::ML
