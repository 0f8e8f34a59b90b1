/*
 * Clamps a set in place between two bounds. processImages returns an empty or null set as it is,
 * prepares the others for the device, and assigns the clamp expression back to the set it reads
 * from; processVectors shares that path.
 */
#include <RavelithML/operations/noise/ClipOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/noise/ClipOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ClipOperation::ClipOperation(float min, float max)
    : Operation("ClipOperation", EverythingButLabels)
    , p_min("min", 0.f, this, ParamRequired::Yes)
    , p_max("max", 1.f, this, ParamRequired::Yes)
{
    // A bound may be an infinity (no bound on that side); NaN is none, and a configuration refuses it.
    p_min.setRefusesNaN();
    p_max.setRefusesNaN();
    p_min.setValue(min);
    p_max.setValue(max);
}

ClipOperation::~ClipOperation() = default;

ClipTrees::ClipExpr ClipTrees::tree(const SetLeaf& x, float min, float max)
{
    // Applies the lower bound and then the upper one: with bounds 5 and 3, a value of 4 is raised
    // to 5 and then lowered to 3.
    return x.clamp(min, max);
}

std::shared_ptr<SharedImageSet> ClipOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    // Two leaves over one set: the values are read through `x` and overwritten through `out`.
    ClipTrees::SetLeaf x(*input), out(*input);
    out = ClipTrees::tree(x, p_min.value(), p_max.value());
    return input;
}

std::shared_ptr<SharedImageSet> ClipOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ClipTrees::SetLeaf, Ravelith::ML::ClipTrees::ClipExpr);

RAVELITH_REGISTER_OPERATION(ClipOperation);
