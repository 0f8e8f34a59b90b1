/*
 * Applies (x + shift) / scale to a set in place, with either one pair of values or one pair per
 * channel. processImages first checks the value counts against every image, then builds one of the
 * two expression trees and assigns it back to the same set. The assignments for both trees are
 * instantiated at the end of the file, matching the extern declarations in the trees header.
 */
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

AdjustShiftScaleOperation::AdjustShiftScaleOperation(std::vector<double> shift, std::vector<double> scale)
    : Operation("AdjustShiftScaleOperation", EverythingButLabels)
    , p_shift("shift", {0.0}, this, ParamRequired::Yes, "adjust_shift")
    , p_scale("scale", {1.0}, this, ParamRequired::Yes, "adjust_scale")
{
    // Set before the values, so that the constructor's own arguments are given under the same
    // restriction.
    p_shift.setFiniteOnly();
    p_scale.setFiniteOnly();
    p_shift.setValue(std::move(shift));
    p_scale.setValue(std::move(scale));
}

AdjustShiftScaleOperation::~AdjustShiftScaleOperation() = default;

// The shift is added before the division: with shift -100 and scale 50, an intensity of 200
// becomes 2.
AdjustShiftScaleTrees::UniformExpr AdjustShiftScaleTrees::uniformTree(const SetLeaf& x, double shift, double scale)
{
    return (x + Constant(shift)) / Constant(scale);
}

// Both vectors must hold one value per channel, which checkSizes has established by the time
// processImages calls this.
AdjustShiftScaleTrees::PerChannelExpr AdjustShiftScaleTrees::perChannelTree(const SetLeaf& x,
                                                                            const std::vector<double>& shift,
                                                                            const std::vector<double>& scale)
{
    // The Eigen map reads the vector's memory where it lies, so `v` must stay alive while the
    // PerChannel is built.
    auto values = [](const std::vector<double>& v) {
        return PerChannel(Eigen::Map<const Eigen::VectorXd>(v.data(), Eigen::Index(v.size())));
    };
    return (x + values(shift)) / values(scale);
}

// Passes only when both lists hold one value or both hold one per channel; a single value is not
// spread to match a longer list. For 3 channels, sizes 1 and 1 or 3 and 3 pass, while shift 1 with
// scale 3, or shift 3 with scale 1, is refused. The order of the tests decides which message is
// raised.
void AdjustShiftScaleOperation::checkSizes(int channels) const
{
    const size_t S = p_shift.value().size(), K = p_scale.value().size();
    const auto C = static_cast<size_t>(channels);
    if (S != C && S != 1)
        throwOperationError("the size of 'shift' must be 1 or match the image channels");
    if (K == C)
    {
        if (S != K)
            throwOperationError("the size of 'shift' and 'scale' must be equal");
    }
    else if (K != 1)
        throwOperationError("the size of 'scale' must be 1 or match the image channels");
    else if (S != 1)
        throwOperationError("the size of 'shift' and 'scale' must be equal");
}

std::shared_ptr<SharedImageSet> AdjustShiftScaleOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);

    const std::vector<double>& shift = p_shift.value();
    const std::vector<double>& scale = p_scale.value();
    if (shift.empty() || scale.empty() || shift.size() > 4 || scale.size() > 4)
        throwOperationError("the size of 'shift' and 'scale' must be between 1 and 4");
    // The set's representative image decides first; every other image must fit the same values, so that a
    // refused set is left as it was.
    checkSizes(input->img(-1)->channels());
    for (int i = 0; i < input->size(); ++i)
        checkSizes(input->img(i)->channels());

    // Both leaves refer to the same set, so the result overwrites the input values.
    AdjustShiftScaleTrees::SetLeaf x(*input), out(*input);
    if (shift.size() == 1 && scale.size() == 1)
        out = AdjustShiftScaleTrees::uniformTree(x, shift[0], scale[0]);
    else
        out = AdjustShiftScaleTrees::perChannelTree(x, shift, scale);
    return input;
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::AdjustShiftScaleTrees::SetLeaf,
                                          Ravelith::ML::AdjustShiftScaleTrees::UniformExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::AdjustShiftScaleTrees::SetLeaf,
                                          Ravelith::ML::AdjustShiftScaleTrees::PerChannelExpr);

RAVELITH_REGISTER_OPERATION(AdjustShiftScaleOperation);
