#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/intensity/InvertOperation.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

InvertOperation::InvertOperation() : Operation("InvertOperation", EverythingButLabels) {}

InvertOperation::~InvertOperation() = default;

InvertOperation::InvertExpr InvertOperation::tree(const SetLeaf& x)
{
    return -x;
}

std::shared_ptr<SharedImageSet> InvertOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    SetLeaf x(*input), out(*input);
    out = tree(x);
    forEachDisplayOptions(*input, [](auto& options) { options.setLevel(-options.level()); });
    return input;
}

std::shared_ptr<SharedImageSet> InvertOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::InvertOperation::SetLeaf,
                                          Ravelith::ML::InvertOperation::InvertExpr);

RAVELITH_REGISTER_OPERATION(InvertOperation);
