#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <limits>
#include <memory>

namespace Ravelith::ML::BiasField {

using ImageLeaf = ImageMath::Array<SharedImage>;
using Vec3 = ImageMath::ChannelWiseScalar<double, 3>;
using ChannelValues = ImageMath::ChannelWiseScalar<double, -1>;

/// exp(−(‖scaling ⊙ (world position − center)‖ / lengthScale)²) over the image's grid, one channel.
inline auto gaussian(const SharedImage& image, const Eigen::Vector3d& center, const Eigen::Vector3d& scaling,
                     double lengthScale)
{
    const auto offset = makeCoordinates(image, ImageMath::CoordinateType::World).channels({0, 1, 2}) - Vec3(center);
    const auto distance = ImageMath::channelLength(Vec3(scaling) * offset) / ImageMath::Scalar<double>(lengthScale);
    return ImageMath::exp(-ImageMath::pow2(distance));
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

} // namespace Ravelith::ML::BiasField

namespace Ravelith::ML {

/// Synthetic MRI bias field: over every image of a set, a smooth Gaussian-shaped field of the voxels' world
/// positions, exp(−(‖S ⊙ (w − C)‖ / L)²) scaled to a peak-to-peak range of A ("field_amplitude"), with C the
/// "center" given as fractions of the image's width, height and slices, S the "distance_scaling" divided by
/// the mean of its components and L the "length_scale_mm". "invert_field" replaces the field F by 2 − F.
///
/// The field is shifted per channel to G = F + t, t = max(1 − mean(F), −min(F)): a mean of one unless that
/// would take its minimum below zero. With "output_is_field" the image is replaced by G; otherwise the image
/// is multiplied by G and each channel is shifted back to the mean it had over the valid voxels (those whose
/// channels are all finite; the others count in the mean's denominator but add nothing). An amplitude of 0
/// therefore keeps the image's values. An image whose Gaussian is constant is left as it is (set to 1.0 with
/// "output_is_field"). The results are float images; a set that is already float is changed in place.
class MRIBiasFieldGenerationOperation : public Operation
{
public:
    using ImageLeaf = BiasField::ImageLeaf;
    using GaussianExpr = BiasField::GaussianExpr;
    using FieldExpr = BiasField::FieldExpr;
    using ReflectionExpr = BiasField::ReflectionExpr;
    using ProductExpr = BiasField::ProductExpr;
    using OffsetExpr = BiasField::OffsetExpr;
    using ValidExpr = BiasField::ValidExpr;
    using MaskedExpr = BiasField::MaskedExpr;

    MRIBiasFieldGenerationOperation(double lengthScale = 100.0, double fieldAmplitude = 0.4,
                                    const Eigen::Vector3d& center = Eigen::Vector3d::Constant(0.25),
                                    const Eigen::Vector3d& distanceScaling = Eigen::Vector3d::Ones(),
                                    bool invertField = false, bool outputIsField = false);
    ~MRIBiasFieldGenerationOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// The mean of each channel over the image's voxels, invalid voxels adding nothing.
    static Eigen::VectorXd validMeans(SharedImage& image);
    /// The number of valid voxels of the image.
    static double validCount(SharedImage& image);

    AdvancedParameter<double, Operation> p_lengthScale;
    AdvancedParameter<double, Operation> p_fieldAmplitude;
    AdvancedParameter<Eigen::Vector3d, Operation> p_center;
    AdvancedParameter<Eigen::Vector3d, Operation> p_distanceScaling;
    AdvancedParameter<bool, Operation> p_invertField;
    AdvancedParameter<bool, Operation> p_outputIsField;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                    Ravelith::ML::MRIBiasFieldGenerationOperation::GaussianExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                    Ravelith::ML::MRIBiasFieldGenerationOperation::GaussianExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                     Ravelith::ML::MRIBiasFieldGenerationOperation::FieldExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                     Ravelith::ImageMath::Scalar<double>);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                     Ravelith::ML::MRIBiasFieldGenerationOperation::ReflectionExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                     Ravelith::ML::MRIBiasFieldGenerationOperation::ProductExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                     Ravelith::ML::MRIBiasFieldGenerationOperation::OffsetExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                    Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MRIBiasFieldGenerationOperation::MaskedExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MRIBiasFieldGenerationOperation::ValidExpr);
