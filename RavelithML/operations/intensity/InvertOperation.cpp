/*
 * Assigns the expression -x over a set back to that same set, then flips the level of its display
 * options to match. Vectors take the same path as images, and an empty or null set is returned
 * before anything is changed.
 */
#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/intensity/InvertOperation.h>
#include <RavelithML/operations/intensity/InvertOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

InvertOperation::InvertOperation() : Operation("InvertOperation", EverythingButLabels) {}

InvertOperation::~InvertOperation() = default;

InvertTrees::InvertExpr InvertTrees::tree(const SetLeaf& x)
{
    return -x;
}

std::shared_ptr<SharedImageSet> InvertOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    InvertTrees::SetLeaf x(*input), out(*input);
    out = InvertTrees::tree(x);
    // The level follows the values: tissue shown around 40 now lies around -40. The options' other
    // settings are not changed here.
    forEachDisplayOptions(*input, [](auto& options) { options.setLevel(-options.level()); });
    return input;
}

std::shared_ptr<SharedImageSet> InvertOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::InvertTrees::SetLeaf, Ravelith::ML::InvertTrees::InvertExpr);

RAVELITH_REGISTER_OPERATION(InvertOperation);
