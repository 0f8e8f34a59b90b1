#include <RavelithML/operations/noise/ClipOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ClipOperation::ClipOperation(float min, float max)
    : Operation("ClipOperation", EverythingButLabels)
    , p_min("min", 0.f, this, ParamRequired::Yes)
    , p_max("max", 1.f, this, ParamRequired::Yes)
{
    p_min.setValue(min);
    p_max.setValue(max);
}

ClipOperation::~ClipOperation() = default;

ClipOperation::ClipExpr ClipOperation::tree(const SetLeaf& x, float min, float max)
{
    return x.clamp(min, max);
}

std::shared_ptr<SharedImageSet> ClipOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    SetLeaf x(*input), out(*input);
    out = tree(x, p_min.value(), p_max.value());
    return input;
}

std::shared_ptr<SharedImageSet> ClipOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ClipOperation::SetLeaf, Ravelith::ML::ClipOperation::ClipExpr);

RAVELITH_REGISTER_OPERATION(ClipOperation);
