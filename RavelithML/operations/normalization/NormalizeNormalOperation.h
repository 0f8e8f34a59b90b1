#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <string>

namespace Ravelith::ML {

/// Per element: u where x differs from the background (also where either is NaN), else the fill value. A
/// selection rather than a product with a 0/1 mask, so that an infinite or NaN background leaves the other
/// elements as they are.
struct ForegroundOr : ImageMath::ImgOps::BinaryImgOpGl
{
    explicit ForegroundOr(float background = 0.f, double fill = 0.0) : background(background), fill(fill) {}

    float background;
    double fill;

    template <typename U, typename X>
    double operator()(U u, X x) const
    {
        return static_cast<double>(x) != static_cast<double>(background) ? static_cast<double>(u) : fill;
    }
    std::string evalString(const std::string& u, const std::string& x) const override;
};

/// Standardises every channel of every image in place: (x - mean) / std with the sample standard deviation
/// (divisor count - 1); a channel whose deviation is 0 becomes 0. With "keep_background" the pixels whose
/// real value equals "background_value" take no part in the statistics and keep that value (a NaN background
/// matches no pixel). A set with an image that is not float is first converted as a whole by an implicit
/// MakeFloatOperation. The display window of the result is 4 around 0.
class NormalizeNormalOperation : public Operation
{
public:
    using ImageLeaf = ImageMath::Array<SharedImage>;
    using PerChannel = ImageMath::ChannelWiseScalar<double, -1>;
    using Background = ImageMath::Scalar<float>;

    /// 1 where x differs from the background (NaN on either side included), else 0.
    using ForegroundExpr = decltype(ImageMath::notEqual(std::declval<const ImageLeaf&>(),
                                                        std::declval<const Background&>()));
    using CountExpr = decltype(std::declval<const ForegroundExpr&>().cast<int>());
    using CenteredExpr = decltype(std::declval<const ImageLeaf&>() - std::declval<const PerChannel&>());
    using SquaredDeviationExpr = decltype(ImageMath::pow2(std::declval<const CenteredExpr&>()));
    /// x on the foreground, 0 on the background.
    using MaskedExpr = decltype(ImageMath::binaryOp(std::declval<const ImageLeaf&>(), std::declval<const ImageLeaf&>(),
                                                    ForegroundOr{}));
    using MaskedSquaredDeviationExpr = decltype(ImageMath::binaryOp(std::declval<const SquaredDeviationExpr&>(),
                                                                    std::declval<const ImageLeaf&>(), ForegroundOr{}));
    using OutputExpr = decltype(ImageMath::divideIfNotZero(std::declval<const CenteredExpr&>(),
                                                           std::declval<const PerChannel&>()));
    /// The output on the foreground, the background value itself on the background.
    using MaskedOutputExpr = decltype(ImageMath::binaryOp(std::declval<const OutputExpr&>(),
                                                          std::declval<const ImageLeaf&>(), ForegroundOr{}));

    explicit NormalizeNormalOperation(bool keepBackground = false, float backgroundValue = 0.f);
    ~NormalizeNormalOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    static ForegroundExpr foregroundTree(const ImageLeaf& x, float background);
    static CountExpr countTree(const ImageLeaf& x, float background);
    static MaskedExpr maskedTree(const ImageLeaf& x, float background);
    static SquaredDeviationExpr squaredDeviationTree(const ImageLeaf& x, const Eigen::VectorXd& mean);
    static MaskedSquaredDeviationExpr maskedSquaredDeviationTree(const ImageLeaf& x, float background,
                                                                 const Eigen::VectorXd& mean);
    static OutputExpr outputTree(const ImageLeaf& x, const Eigen::VectorXd& mean, const Eigen::VectorXd& std);
    static MaskedOutputExpr maskedOutputTree(const ImageLeaf& x, float background, const Eigen::VectorXd& mean,
                                             const Eigen::VectorXd& std);

    AdvancedParameter<bool, Operation> p_keepBackground;
    AdvancedParameter<float, Operation> p_backgroundValue;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::NormalizeNormalOperation::CountExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::NormalizeNormalOperation::MaskedExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::NormalizeNormalOperation::MaskedSquaredDeviationExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizeNormalOperation::ImageLeaf,
                                     Ravelith::ML::NormalizeNormalOperation::OutputExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizeNormalOperation::ImageLeaf,
                                     Ravelith::ML::NormalizeNormalOperation::MaskedOutputExpr);
/// The one-pass moments (mean and variance) of all pixels of an image.
extern template Ravelith::ImageMath::MeanAndVariance
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeNormalOperation::ImageLeaf>::meanAndVariance() const;
