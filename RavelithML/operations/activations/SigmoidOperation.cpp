#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/activations/SigmoidOperation.h>
#include <RavelithML/operations/activations/SigmoidOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <cmath>

namespace Ravelith::ML {

double SigmoidFunction::operator()(double x) const
{
    return 1.0 / (1.0 + std::exp((-x) * scale));
}

std::string SigmoidGlsl::operator()(const std::string& operand) const
{
    const std::string factor = std::signbit(scale) ? fmt::format("({})", scale) : fmt::format("{}", scale);
    return fmt::format("1.0f / (1.0f + exp(-{} * ({})))", factor, operand);
}

SigmoidOperation::SigmoidOperation(float scale)
    : Operation("SigmoidOperation", EverythingButLabels)
    , p_scale("scale", 1.f, this)
{
    p_scale.setValue(scale);
}

SigmoidOperation::~SigmoidOperation() = default;

SigmoidTrees::SigmoidExpr SigmoidTrees::tree(const SetLeaf& x, float scale)
{
    return ImageMath::unaryFunction(x, SigmoidFunction{scale}, SigmoidGlsl{scale});
}

std::shared_ptr<SharedImageSet> SigmoidOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    SigmoidTrees::SetLeaf x(*input), out(*input);
    out = SigmoidTrees::tree(x, p_scale.value());
    forEachDisplayOptions(*input, [](auto& options) { options.setWindowLevel(1.0, 0.5); });
    return input;
}

std::shared_ptr<SharedImageSet> SigmoidOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::SigmoidTrees::SetLeaf, Ravelith::ML::SigmoidTrees::SigmoidExpr);

RAVELITH_REGISTER_OPERATION(SigmoidOperation);
