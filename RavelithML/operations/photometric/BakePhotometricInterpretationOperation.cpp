/*
 * Mirrors the values of a single-channel set within its own range when its display options ask for
 * inversion, working in place on the images it is given. processImages first validates the set and
 * settles the flag, then measures the range, rewrites the pixels through bakeTree and finally
 * clears the flags. That order matters: the range has to come from the untouched values, and the
 * cleared flags keep a second run from mirroring the set back.
 */
#include <RavelithML/operations/photometric/BakePhotometricInterpretationOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/photometric/BakePhotometricInterpretationOperationTrees.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

BakePhotometricInterpretationOperation::BakePhotometricInterpretationOperation()
    : Operation("BakePhotometricInterpretationOperation", EverythingButLabels)
{
}

BakePhotometricInterpretationOperation::~BakePhotometricInterpretationOperation() = default;

// The range's maximum arrives as a and its minimum as b: with 110 and 10, a value of 30 becomes
// (110 - 30) + 10 = 90, and the two ends of the range swap.
BakePhotometricInterpretationTrees::BakeExpr
BakePhotometricInterpretationTrees::bakeTree(const Eigen::VectorXd& a, const SetLeaf& x, const Eigen::VectorXd& b)
{
    return (Bound(a) - x) + Bound(b);
}

std::shared_ptr<SharedImageSet>
BakePhotometricInterpretationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return nullptr;
    // Runs before the flags are looked at, so a multichannel set is refused even when it is not
    // shown inverted.
    for (int i = 0; i < images->size(); ++i)
        if (images->get(i)->descriptor().channels() != 1)
            throwOperationError("BakePhotometricInterpretationOperation can't be applied to multichannel images");

    DataComponentList& components = images->components();
    auto* options2d = components.get<DisplayOptions2d>();
    auto* options3d = components.get<DisplayOptions3d>();
    bool bake = false;
    // When both option objects exist they must agree, since one rewrite of the pixels serves both
    // displays.
    if (options2d)
    {
        if (options3d && options2d->invert() != options3d->invert())
            throwOperationError("DisplayOptions2d and displayOptions3D have different invert values");
        bake = options2d->invert();
    }
    else
        bake = options3d && options3d->invert();
    // An empty set has no values to mirror; it keeps its flags, so that its display stays as it was asked for.
    if (!bake || images->size() == 0)
        return images;

    prepareInputForDevice(*images);
    // One range serves the whole set: with a range per image, equal values in two images could end
    // up different.
    const ImageMath::MinAndMax range = BakePhotometricInterpretationTrees::SetLeaf(*images).minAndMax();
    BakePhotometricInterpretationTrees::SetLeaf out(*images);
    out = BakePhotometricInterpretationTrees::bakeTree(range.max, BakePhotometricInterpretationTrees::SetLeaf(*images),
                                                       range.min);

    if (options2d)
        options2d->setInvert(false);
    if (options3d)
        options3d->setInvert(false);
    return images;
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::BakePhotometricInterpretationTrees::SetLeaf,
                                          Ravelith::ML::BakePhotometricInterpretationTrees::BakeExpr);

RAVELITH_REGISTER_OPERATION(BakePhotometricInterpretationOperation);
