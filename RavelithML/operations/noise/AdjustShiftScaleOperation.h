#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <vector>

namespace Ravelith::ML {

/// Maps the intensities of images in place: out = (x + shift) / scale, with one shift and scale for every
/// channel or one per channel (at most 4). The images keep their pixel type and storage shift and scale.
class AdjustShiftScaleOperation : public Operation
{
public:
    using SetLeaf = ImageMath::Array<SharedImageSet>;
    using Constant = ImageMath::Scalar<double>;
    using PerChannel = ImageMath::ChannelWiseScalar<double, -1>;
    /// (x + shift) / scale with one shift and scale.
    using UniformExpr = decltype((std::declval<const SetLeaf&>() + std::declval<const Constant&>()) /
                                 std::declval<const Constant&>());
    /// (x + shift[c]) / scale[c] on channel c.
    using PerChannelExpr = decltype((std::declval<const SetLeaf&>() + std::declval<const PerChannel&>()) /
                                    std::declval<const PerChannel&>());

    explicit AdjustShiftScaleOperation(std::vector<double> shift = {0.0}, std::vector<double> scale = {1.0});
    ~AdjustShiftScaleOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    static UniformExpr uniformTree(const SetLeaf& x, double shift, double scale);
    static PerChannelExpr perChannelTree(const SetLeaf& x, const std::vector<double>& shift,
                                         const std::vector<double>& scale);

    AdvancedParameter<std::vector<double>, Operation> p_shift;
    AdvancedParameter<std::vector<double>, Operation> p_scale;

private:
    /// Raises the first refusal of the value counts for an image of C channels.
    void checkSizes(int channels) const;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::AdjustShiftScaleOperation::SetLeaf,
                                     Ravelith::ML::AdjustShiftScaleOperation::UniformExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::AdjustShiftScaleOperation::SetLeaf,
                                     Ravelith::ML::AdjustShiftScaleOperation::PerChannelExpr);
