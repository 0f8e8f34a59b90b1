#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

#include <Eigen/Core>

#include <limits>

namespace Ravelith::ML {

/// The expression trees of MRIBiasFieldGenerationOperation and the reductions it runs.
namespace MRIBiasFieldGenerationTrees {

using ImageLeaf = ImageMath::Array<SharedImage>;
using Vec3 = ImageMath::ChannelWiseScalar<double, 3>;
using ChannelValues = ImageMath::ChannelWiseScalar<double, -1>;

/// exp(−(‖scaling ⊙ (world position − center)‖ / lengthScale)²) over the image's grid, one channel, with the
/// image placed in the world by `imageToWorld` (and its inverse `worldToImage`).
inline auto gaussian(const SharedImage& image, const Eigen::Matrix4d& imageToWorld, const Eigen::Matrix4d& worldToImage,
                     const Eigen::Vector3d& center, const Eigen::Vector3d& scaling, double lengthScale)
{
    const auto offset =
        makeCoordinates(image, imageToWorld, worldToImage, ImageMath::CoordinateType::World).channels({0, 1, 2}) -
        Vec3(center);
    const auto distance = ImageMath::channelLength(Vec3(scaling) * offset) / ImageMath::Scalar<double>(lengthScale);
    return ImageMath::exp(-ImageMath::pow2(distance));
}
/// The same with the image placed by its own matrix.
inline auto gaussian(const SharedImage& image, const Eigen::Vector3d& center, const Eigen::Vector3d& scaling,
                     double lengthScale)
{
    return gaussian(image, image.matrixToWorld(), image.matrix(), center, scaling, lengthScale);
}
using GaussianExpr = decltype(gaussian(std::declval<const SharedImage&>(), {}, {}, 1.0));

/// gaussian · (amplitude / range), repeated in each of `channels` channels.
inline auto field(const GaussianExpr& gaussian, double amplitude, double range, int channels)
{
    return (gaussian * (ImageMath::Scalar<double>(amplitude) / ImageMath::Scalar<double>(range))).broadcast(channels);
}
using FieldExpr = decltype(field(std::declval<const GaussianExpr&>(), 0.0, 1.0, 1));

/// c − x.
inline auto reflection(double c, const ImageLeaf& x)
{
    return ImageMath::Scalar<double>(c) - x;
}
using ReflectionExpr = decltype(reflection(0.0, std::declval<const ImageLeaf&>()));

/// x · f, element by element.
inline auto product(const ImageLeaf& x, const ImageLeaf& f)
{
    return x * f;
}
using ProductExpr = decltype(product(std::declval<const ImageLeaf&>(), std::declval<const ImageLeaf&>()));

/// x + offsets[k] in channel k.
inline auto channelOffset(const ImageLeaf& x, const Eigen::VectorXd& offsets)
{
    return x + ChannelValues(offsets);
}
using OffsetExpr = decltype(channelOffset(std::declval<const ImageLeaf&>(), Eigen::VectorXd()));

/// Per voxel 1 when all `channels` stored values of the image are finite, else 0 (reads stored values).
inline auto validVoxel(SharedImage& image, int channels)
{
    const ImageLeaf x1(image, true), x2(image, true), x3(image, true);
    const Eigen::VectorXd infinity = Eigen::VectorXd::Constant(channels, std::numeric_limits<double>::infinity());
    const auto finiteChannels = ImageMath::equal(x1, x2).template cast<int>() *
                                ImageMath::notEqual(ImageMath::abs(x3), ChannelValues(infinity)).template cast<int>();
    return ImageMath::equal(ImageMath::channelSum(finiteChannels), ImageMath::Scalar<int>(channels));
}
using ValidExpr = decltype(validVoxel(std::declval<SharedImage&>(), 1));

/// Channel c of the image where the voxel is valid, else 0.
inline auto maskedChannel(const ValidExpr& valid, SharedImage& image, unsigned long c)
{
    return ImageMath::select(valid, ImageLeaf(image).channels({c}), 0.0);
}
using MaskedExpr = decltype(maskedChannel(std::declval<const ValidExpr&>(), std::declval<SharedImage&>(), 0));

} // namespace MRIBiasFieldGenerationTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                    Ravelith::ML::MRIBiasFieldGenerationTrees::GaussianExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                    Ravelith::ML::MRIBiasFieldGenerationTrees::GaussianExpr);
/// The range of the Gaussian in one pass over the grid.
extern template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::MRIBiasFieldGenerationTrees::GaussianExpr>::minAndMax() const;
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                     Ravelith::ML::MRIBiasFieldGenerationTrees::FieldExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                     Ravelith::ImageMath::Scalar<double>);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                     Ravelith::ML::MRIBiasFieldGenerationTrees::ReflectionExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                     Ravelith::ML::MRIBiasFieldGenerationTrees::ProductExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                     Ravelith::ML::MRIBiasFieldGenerationTrees::OffsetExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                    Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MRIBiasFieldGenerationTrees::MaskedExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MRIBiasFieldGenerationTrees::ValidExpr);
