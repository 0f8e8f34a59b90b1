/*
 * Applies tanh(scale · x) in place to a whole image set. processImages builds one expression tree
 * over the set and assigns it back to the same set. The tree carries the function twice, as a C++
 * functor and as GLSL text, so a change to one must be made in the other.
 */
#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/activations/TanhOperation.h>
#include <RavelithML/operations/activations/TanhOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <cmath>

namespace Ravelith::ML {

double TanhFunction::operator()(double x) const
{
    return std::tanh(x * scale);
}

std::string TanhGlsl::operator()(const std::string& operand) const
{
    // The default scale keeps the plain template.
    if (scale == 1.f)
        return fmt::format("tanh({})", operand);
    // signbit selects the parentheses: -0.5 over x gives "tanh((-0.5) * (x))", while 0.5 gives
    // "tanh(0.5 * (x))".
    const std::string factor = std::signbit(scale) ? fmt::format("({})", scale) : fmt::format("{}", scale);
    return fmt::format("tanh({} * ({}))", factor, operand);
}

TanhOperation::TanhOperation(float scale) : Operation("TanhOperation", EverythingButLabels), p_scale("scale", 1.f, this)
{
    p_scale.setValue(scale);
}

TanhOperation::~TanhOperation() = default;

TanhTrees::TanhExpr TanhTrees::tree(const SetLeaf& x, float scale)
{
    return ImageMath::unaryFunction(x, TanhFunction{scale}, TanhGlsl{scale});
}

std::shared_ptr<SharedImageSet> TanhOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    // Both leaves cover the same set, which works because each result depends only on the value it
    // replaces.
    TanhTrees::SetLeaf x(*input), out(*input);
    out = TanhTrees::tree(x, p_scale.value());
    forEachDisplayOptions(*input, [](auto& options) { options.setWindowLevel(2.0, 0.0); });
    return input;
}

std::shared_ptr<SharedImageSet> TanhOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

// Provides the instantiation that the extern declaration in TanhOperationTrees.h refers to.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::TanhTrees::SetLeaf, Ravelith::ML::TanhTrees::TanhExpr);

RAVELITH_REGISTER_OPERATION(TanhOperation);
