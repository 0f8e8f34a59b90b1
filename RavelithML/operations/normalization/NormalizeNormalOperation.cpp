/*
 * Runs the z-score in two steps per image: the moments of each channel are reduced to a mean and a
 * sample deviation, then an expression tree built from them is assigned back onto the same pixels.
 * The keep_background flag picks both the statistics and the matching tree, so the two choices
 * have to stay in step. ForegroundOr supplies the per-element choice between normalised and
 * background value, with a string form for GL evaluation.
 */
#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/normalization/ImplicitMakeFloat.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

NormalizeNormalOperation::NormalizeNormalOperation(bool keepBackground, float backgroundValue)
    : Operation("NormalizeNormalOperation", EverythingButLabels)
    , p_keepBackground("keep_background", false, this)
    , p_backgroundValue("background_value", 0.f, this)
{
    p_keepBackground.setValue(keepBackground);
    p_backgroundValue.setValue(backgroundValue);
    // The condition reads keep_background whenever it is called, so it follows later changes of
    // the parameter.
    p_backgroundValue.addEffect(usedOnlyWith("keep_background: true", [this] { return p_keepBackground.value(); }));
}

NormalizeNormalOperation::~NormalizeNormalOperation() = default;

std::string ForegroundOr::evalString(const std::string& u, const std::string& x) const
{
    // Adding each constant to 0.0 times an operand gives it that operand's type, as mix and
    // notEqual need matching arguments.
    return fmt::format("mix(0.0 * ({0}) + {2}, ({0}), notEqual(({1}), 0.0 * ({1}) + {3}))", u, x, fill,
                       static_cast<double>(background));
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
    // The background serves as both comparison and fill value: with background 0, mean 10 and
    // deviation 5, a pixel of 20 becomes 2 while a 0 stays 0 instead of becoming -2.
    return ImageMath::binaryOp(outputTree(x, mean, std), x, ForegroundOr(background, static_cast<double>(background)));
}

std::shared_ptr<SharedImageSet> NormalizeNormalOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    // The input is moved from here, so only the returned set may be used below.
    std::shared_ptr<SharedImageSet> set = implicitMakeFloat(*this, std::move(input));

    const bool keepBackground = p_keepBackground.value();
    const float background = p_backgroundValue.value();
    for (int i = 0; i < set->size(); ++i)
    {
        SharedImage& image = *set->get(i);
        // Both leaves wrap the same image, so the moments must be complete before the assignment
        // overwrites the pixels.
        NormalizeNormalTrees::ImageLeaf x(image), out(image);
        // Count, mean and squared deviations of the channels in one pass (of the foreground with the background
        // kept), then the sample deviation: the squared deviations over count - 1, over 1 for a single value.
        const ImageMath::MeanAndVariance moments = keepBackground
                                                       ? x.meanAndVarianceExcluding(static_cast<double>(background))
                                                       : x.meanAndVariance();
        const Eigen::ArrayXd count = moments.count.array();
        const Eigen::ArrayXd divisor = (count >= 2.0).select(count - 1.0, 1.0);
        // For the values 1, 2, 3 the variance 2/3 times 3/2 gives a deviation of 1.
        const Eigen::VectorXd std = (moments.variance.array() * (count / divisor)).sqrt().matrix();
        if (keepBackground)
            out = NormalizeNormalTrees::maskedOutputTree(x, background, moments.mean, std);
        else
            out = NormalizeNormalTrees::outputTree(x, moments.mean, std);
    }
    // Shows -2 to 2, two deviations either side of the mean.
    forEachDisplayOptions(*set, [](auto& options) { options.setWindowLevel(4.0, 0.0); });
    return set;
}

} // namespace Ravelith::ML

// The trees header declares both assignments extern, so their kernels have to be instantiated
// here.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizeNormalTrees::ImageLeaf,
                                          Ravelith::ML::NormalizeNormalTrees::OutputExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizeNormalTrees::ImageLeaf,
                                          Ravelith::ML::NormalizeNormalTrees::MaskedOutputExpr);

RAVELITH_REGISTER_OPERATION(NormalizeNormalOperation);
