/*
 * Computes factor * x + bias on a set in place, with one pair of numbers for all channels or with
 * one value per channel. Both constructors end in the vector form, so a single number is a vector
 * of length one. processImages picks the uniform expression when both vectors have one element;
 * otherwise it checks the lengths against the images and stretches a single value over the
 * channels. All refusals come before the assignment.
 */
#include <RavelithML/operations/intensity/LinearIntensityMappingOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/intensity/LinearIntensityMappingOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

LinearIntensityMappingOperation::LinearIntensityMappingOperation(double factor, double bias)
    : LinearIntensityMappingOperation(std::vector<double>{factor}, std::vector<double>{bias})
{
}

LinearIntensityMappingOperation::LinearIntensityMappingOperation(const std::vector<double>& factor,
                                                                 const std::vector<double>& bias)
    : Operation("LinearIntensityMappingOperation", EverythingButLabels)
    , p_factor("factor", {1.0}, this, ParamRequired::Yes)
    , p_bias("bias", {0.0}, this, ParamRequired::Yes)
{
    // The restriction to finite values is set before the constructor's arguments are, so that it
    // is in place when they arrive.
    p_factor.setFiniteOnly();
    p_bias.setFiniteOnly();
    p_factor.setValue(factor);
    p_bias.setValue(bias);
}

LinearIntensityMappingOperation::~LinearIntensityMappingOperation() = default;

LinearIntensityMappingTrees::UniformExpr LinearIntensityMappingTrees::uniformTree(const SetLeaf& x, double factor,
                                                                                  double bias)
{
    // A factor of 2 and a bias of 1 turn 10 into 21: the bias is added after scaling and is not
    // scaled itself.
    return Constant(factor) * x + Constant(bias);
}

LinearIntensityMappingTrees::PerChannelExpr LinearIntensityMappingTrees::perChannelTree(const SetLeaf& x,
                                                                                        const Eigen::VectorXd& factor,
                                                                                        const Eigen::VectorXd& bias)
{
    return PerChannel(factor) * x + PerChannel(bias);
}

// A length of one fits any channel count. A length of zero passes as well, so processImages has to
// refuse empty vectors beforehand.
void LinearIntensityMappingOperation::checkLengths(int channels) const
{
    const size_t C = static_cast<size_t>(channels);
    const size_t F = p_factor.value().size(), B = p_bias.value().size();
    if (F > 1 && F != C)
        throwOperationError(fmt::format("factor has {} elements but image has {} channels", F, C));
    if (B > 1 && B != C)
        throwOperationError(fmt::format("bias has {} elements but image has {} channels", B, C));
}

std::shared_ptr<SharedImageSet>
LinearIntensityMappingOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const std::vector<double>& factor = p_factor.value();
    const std::vector<double>& bias = p_bias.value();
    if (factor.empty() || bias.empty())
        throwOperationError("factor and bias must not be empty");

    LinearIntensityMappingTrees::SetLeaf x(*input), out(*input);
    // Without per-channel values the channel count does not matter, so no lengths are checked on
    // this path.
    if (factor.size() == 1 && bias.size() == 1)
    {
        prepareInputForDevice(*input);
        out = LinearIntensityMappingTrees::uniformTree(x, factor[0], bias[0]);
        return input;
    }

    // The set's representative image decides first; every other image must have as many channels, so that a
    // refused set is left as it was.
    const int C = input->img(-1)->channels();
    checkLengths(C);
    // At least one vector is longer than one here, so passing this check means that the image has
    // C channels, even if the other vector holds a single value.
    for (int i = 0; i < input->size(); ++i)
        checkLengths(input->img(i)->channels());
    prepareInputForDevice(*input);
    // Gives a vector of exactly C entries. Reading C values through the map stays in bounds
    // because the checks left only the lengths 1 and C. With factor {2, 3} and bias {1} the pixel
    // (10, 20) becomes (21, 61).
    auto perChannel = [C](const std::vector<double>& v) {
        // Both branches are made a VectorXd because the constant and the map are different Eigen
        // types, which the conditional operator could not join.
        return v.size() == 1 ? Eigen::VectorXd(Eigen::VectorXd::Constant(C, v[0]))
                             : Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(v.data(), C));
    };
    out = LinearIntensityMappingTrees::perChannelTree(x, perChannel(factor), perChannel(bias));
    return input;
}

std::shared_ptr<SharedImageSet>
LinearIntensityMappingOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    // The bias applies to vectors too, so they are shifted as well as scaled.
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::LinearIntensityMappingTrees::SetLeaf,
                                          Ravelith::ML::LinearIntensityMappingTrees::UniformExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::LinearIntensityMappingTrees::SetLeaf,
                                          Ravelith::ML::LinearIntensityMappingTrees::PerChannelExpr);

RAVELITH_REGISTER_OPERATION(LinearIntensityMappingOperation);
