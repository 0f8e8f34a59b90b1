#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Maps every image linearly so that its intensity at the fraction "min_percentile" becomes 0 and its
/// intensity at "max_percentile" becomes 1 (both fractions in [0, 1]), optionally clamped to [0, 1]. With
/// "ignore_zeros" pixels of intensity 0 are left out of the percentile search (they are still mapped). The
/// percentiles come from the set's HistogramDataComponent. Images are changed in place; a set with an image
/// that is not float is first converted as a whole by an implicit MakeFloatOperation.
class NormalizePercentileOperation : public Operation
{
public:
    using ImageLeaf = ImageMath::Array<SharedImage>;
    /// (x - lower) / range.
    using MappingExpr = decltype((std::declval<const ImageLeaf&>() - 0.f) / 0.f);
    /// The mapping clamped to [0, 1].
    using ClampedExpr = decltype(std::declval<const MappingExpr&>().clamp(0.0, 1.0));

    explicit NormalizePercentileOperation(float minPercentile = 0.f, float maxPercentile = 1.f,
                                          bool clampValues = false, bool ignoreZeros = false);
    ~NormalizePercentileOperation() override;

    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    static MappingExpr tree(const ImageLeaf& x, float lower, float range);
    static ClampedExpr clampedTree(const ImageLeaf& x, float lower, float range);

    AdvancedParameter<float, Operation> p_minPercentile;
    AdvancedParameter<float, Operation> p_maxPercentile;
    AdvancedParameter<bool, Operation> p_clampValues;
    AdvancedParameter<bool, Operation> p_ignoreZeros;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizePercentileOperation::ImageLeaf,
                                     Ravelith::ML::NormalizePercentileOperation::MappingExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizePercentileOperation::ImageLeaf,
                                     Ravelith::ML::NormalizePercentileOperation::ClampedExpr);
