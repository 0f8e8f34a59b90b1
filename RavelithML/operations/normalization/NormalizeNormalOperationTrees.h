#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

#include <string>

namespace Ravelith::ML {

/// Per element: u where x differs from the background (also where either is NaN), else the fill value. A
/// selection rather than a product with a 0/1 mask, so that an infinite or NaN background leaves the other
/// elements as they are; a blend of both, so that the loop over the elements is vectorised.
struct ForegroundOr : ImageMath::ImgOps::BinaryImgOpGl
{
    explicit ForegroundOr(float background = 0.f, double fill = 0.0) : background(background), fill(fill) {}

    float background;
    double fill;

    template <typename U, typename X>
    double operator()(U u, X x) const
    {
        return ImageMath::ImgOps::blend(static_cast<double>(x) != static_cast<double>(background),
                                        static_cast<double>(u), fill);
    }
    std::string evalString(const std::string& u, const std::string& x) const override;
};

/// The expression trees of NormalizeNormalOperation.
namespace NormalizeNormalTrees {

using ImageLeaf = ImageMath::Array<SharedImage>;
using PerChannel = ImageMath::ChannelWiseScalar<double, -1>;
using CenteredExpr = decltype(std::declval<const ImageLeaf&>() - std::declval<const PerChannel&>());
using OutputExpr = decltype(ImageMath::divideIfNotZero(std::declval<const CenteredExpr&>(),
                                                       std::declval<const PerChannel&>()));
/// The output on the foreground, the background value itself on the background.
using MaskedOutputExpr = decltype(ImageMath::binaryOp(std::declval<const OutputExpr&>(),
                                                      std::declval<const ImageLeaf&>(), ForegroundOr{}));

OutputExpr outputTree(const ImageLeaf& x, const Eigen::VectorXd& mean, const Eigen::VectorXd& std);
MaskedOutputExpr maskedOutputTree(const ImageLeaf& x, float background, const Eigen::VectorXd& mean,
                                  const Eigen::VectorXd& std);

} // namespace NormalizeNormalTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizeNormalTrees::ImageLeaf,
                                     Ravelith::ML::NormalizeNormalTrees::OutputExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizeNormalTrees::ImageLeaf,
                                     Ravelith::ML::NormalizeNormalTrees::MaskedOutputExpr);
/// The one-pass moments (count, mean and variance) of all pixels of an image, and of its foreground.
extern template Ravelith::ImageMath::MeanAndVariance
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeNormalTrees::ImageLeaf>::meanAndVariance() const;
extern template Ravelith::ImageMath::MeanAndVariance
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeNormalTrees::ImageLeaf>::meanAndVarianceExcluding(double) const;
