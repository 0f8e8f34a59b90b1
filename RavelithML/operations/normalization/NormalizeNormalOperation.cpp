#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/normalization/ImplicitMakeFloat.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace Ravelith::ML {

NormalizeNormalOperation::NormalizeNormalOperation(bool keepBackground, float backgroundValue)
    : Operation("NormalizeNormalOperation", EverythingButLabels)
    , p_keepBackground("keep_background", false, this)
    , p_backgroundValue("background_value", 0.f, this)
{
    p_keepBackground.setValue(keepBackground);
    p_backgroundValue.setValue(backgroundValue);
}

NormalizeNormalOperation::~NormalizeNormalOperation() = default;

std::string ForegroundOr::evalString(const std::string& u, const std::string& x) const
{
    return fmt::format("mix(0.0 * ({0}) + {2}, ({0}), notEqual(({1}), 0.0 * ({1}) + {3}))", u, x, fill,
                       static_cast<double>(background));
}

NormalizeNormalTrees::ForegroundExpr NormalizeNormalTrees::foregroundTree(const ImageLeaf& x, float background)
{
    return ImageMath::notEqual(x, Background(background));
}

NormalizeNormalTrees::CountExpr NormalizeNormalTrees::countTree(const ImageLeaf& x, float background)
{
    return foregroundTree(x, background).cast<int>();
}

NormalizeNormalTrees::MaskedExpr NormalizeNormalTrees::maskedTree(const ImageLeaf& x, float background)
{
    return ImageMath::binaryOp(x, x, ForegroundOr(background, 0.0));
}

NormalizeNormalTrees::SquaredDeviationExpr NormalizeNormalTrees::squaredDeviationTree(const ImageLeaf& x,
                                                                                      const Eigen::VectorXd& mean)
{
    return ImageMath::pow2(x - PerChannel(mean));
}

NormalizeNormalTrees::MaskedSquaredDeviationExpr
NormalizeNormalTrees::maskedSquaredDeviationTree(const ImageLeaf& x, float background, const Eigen::VectorXd& mean)
{
    return ImageMath::binaryOp(squaredDeviationTree(x, mean), x, ForegroundOr(background, 0.0));
}

NormalizeNormalTrees::OutputExpr NormalizeNormalTrees::outputTree(const ImageLeaf& x, const Eigen::VectorXd& mean,
                                                                  const Eigen::VectorXd& std)
{
    return ImageMath::divideIfNotZero(x - PerChannel(mean), PerChannel(std));
}

NormalizeNormalTrees::MaskedOutputExpr NormalizeNormalTrees::maskedOutputTree(const ImageLeaf& x, float background,
                                                                              const Eigen::VectorXd& mean,
                                                                              const Eigen::VectorXd& std)
{
    return ImageMath::binaryOp(outputTree(x, mean, std), x, ForegroundOr(background, static_cast<double>(background)));
}

std::shared_ptr<SharedImageSet> NormalizeNormalOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    std::shared_ptr<SharedImageSet> set = implicitMakeFloat(*this, std::move(input));

    const bool keepBackground = p_keepBackground.value();
    const float background = p_backgroundValue.value();
    for (int i = 0; i < set->size(); ++i)
    {
        SharedImage& image = *set->get(i);
        NormalizeNormalTrees::ImageLeaf x(image), out(image);
        if (keepBackground)
        {
            const Eigen::VectorXd count = NormalizeNormalTrees::countTree(x, background).sum();
            const Eigen::VectorXd n = count.cwiseMax(1.0);
            const Eigen::VectorXd divisor = (n.array() > 1.0).select(n.array() - 1.0, 1.0);
            const Eigen::VectorXd mean = NormalizeNormalTrees::maskedTree(x, background).sum().cwiseQuotient(n);
            const Eigen::VectorXd deviations =
                NormalizeNormalTrees::maskedSquaredDeviationTree(x, background, mean).sum();
            const Eigen::VectorXd std = deviations.cwiseQuotient(divisor).cwiseSqrt();
            out = NormalizeNormalTrees::maskedOutputTree(x, background, mean, std);
        }
        else
        {
            // Mean and squared deviations in one pass (exact per run, runs combined pairwise).
            const ImageDescriptor& d = image.descriptor();
            const uint64_t pixels = uint64_t(d.width()) * uint64_t(d.height()) * uint64_t(d.slices());
            const double divisor = static_cast<double>(pixels >= 2 ? pixels - 1 : 1);
            const ImageMath::MeanAndVariance moments = x.meanAndVariance();
            const Eigen::VectorXd& mean = moments.mean;
            const Eigen::VectorXd std = (moments.variance * (static_cast<double>(pixels) / divisor)).cwiseSqrt();
            out = NormalizeNormalTrees::outputTree(x, mean, std);
        }
    }
    forEachDisplayOptions(*set, [](auto& options) { options.setWindowLevel(4.0, 0.0); });
    return set;
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizeNormalTrees::ImageLeaf,
                                          Ravelith::ML::NormalizeNormalTrees::OutputExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizeNormalTrees::ImageLeaf,
                                          Ravelith::ML::NormalizeNormalTrees::MaskedOutputExpr);

RAVELITH_REGISTER_OPERATION(NormalizeNormalOperation);
