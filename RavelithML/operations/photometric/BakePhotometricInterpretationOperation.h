#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith::ML {

/// Writes an inverted display into the pixel values of single-channel images: when the set's display options
/// (DisplayOptions2d, else DisplayOptions3d) say it is shown inverted, every value v becomes (max - v) + min,
/// with the minimum and maximum of the whole set in real units, and the inversion flags are cleared. Window
/// and level stay. A set that is not shown inverted comes back unchanged; so does an empty set, flags
/// included (there is nothing to bake, and its display stays as it was asked for).
class BakePhotometricInterpretationOperation : public Operation
{
public:
    using SetLeaf = ImageMath::Array<SharedImageSet>;
    using ImageLeaf = decltype(std::declval<const SetLeaf&>().convertToSharedImgExpr(0));
    using Bound = ImageMath::ChannelWiseScalar<double, -1>;
    /// (a - x) + b, per channel.
    using BakeExpr = decltype((std::declval<const Bound&>() - std::declval<const SetLeaf&>()) +
                              std::declval<const Bound&>());

    BakePhotometricInterpretationOperation();
    ~BakePhotometricInterpretationOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// (a - x) + b over the set leaf x.
    static BakeExpr bakeTree(const Eigen::VectorXd& a, const SetLeaf& x, const Eigen::VectorXd& b);
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::BakePhotometricInterpretationOperation::SetLeaf,
                                     Ravelith::ML::BakePhotometricInterpretationOperation::BakeExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                    Ravelith::ML::BakePhotometricInterpretationOperation::SetLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                    Ravelith::ML::BakePhotometricInterpretationOperation::SetLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                    Ravelith::ML::BakePhotometricInterpretationOperation::ImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                    Ravelith::ML::BakePhotometricInterpretationOperation::ImageLeaf);
