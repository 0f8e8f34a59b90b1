#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/ApproximateToHigherResolutionOperation.h>
#include <RavelithML/operations/orientation/ApproximateToHigherResolutionOperationTrees.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ApproximateToHigherResolutionTrees::SetLeaf,
                                          Ravelith::ML::ApproximateToHigherResolutionTrees::Ratio);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ApproximateToHigherResolutionTrees::SetLeaf,
                                          Ravelith::ML::ApproximateToHigherResolutionTrees::Mask);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ApproximateToHigherResolutionTrees::SetLeaf,
                                          Ravelith::ML::ApproximateToHigherResolutionTrees::Product);

namespace Ravelith::ML {

using namespace ApproximateToHigherResolutionTrees;

ApproximateToHigherResolutionOperation::ApproximateToHigherResolutionOperation(double epsilon)
    : Operation("ImageFilterUpsamplingOperation", EverythingButLabels)
{
    p_epsilon.setFiniteOnly();
    p_epsilon = epsilon;
}

ApproximateToHigherResolutionOperation::~ApproximateToHigherResolutionOperation() = default;

std::shared_ptr<SharedImageSet>
ApproximateToHigherResolutionOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    const auto* component = images->components().get<ReferenceImageDataComponent>();
    if (!component)
        throwOperationError("no ReferenceImageDataComponent found");
    const SharedImageSet* reference = component->image();
    if (!reference)
        throwOperationError("no valid reference in ReferenceImageDataComponent");

    // The expressions pair frames and channels one to one.
    if (reference->size() != images->size())
        throwOperationError(fmt::format("the input has {} frames but its reference {}", images->size(),
                                        reference->size()));
    for (int i = 0; i < images->size(); ++i)
    {
        const int input = images->get(i)->descriptor().channels(), ref = reference->get(i)->descriptor().channels();
        if (input != ref)
            throwOperationError(fmt::format("frame {} of the input has {} channels but that of its reference {}", i,
                                            input, ref));
    }

    const bool forceCPU = !useGPU(images.get());
    const Epsilon epsilon(p_epsilon.value());

    // The reference on the input's grid, and the masked ratio of the input to it.
    const std::unique_ptr<SharedImageSet> coarse = m_resampler.resample(reference, images.get(), forceCPU);
    if (!coarse)
        throwOperationError("the reference could not be resampled onto the input");
    const std::unique_ptr<SharedImageSet> ratio = images->clone();
    {
        const SetLeaf x(*images), d(*coarse);
        SetLeaf b(*ratio);
        b = x / ImageMath::max(d, epsilon);
        b = b * ImageMath::cast<int>(d >= epsilon);
    }

    // The ratio on the reference's grid, multiplied into a copy of the reference.
    const std::unique_ptr<SharedImageSet> fine = m_resampler.resample(ratio.get(), reference, forceCPU);
    if (!fine)
        throwOperationError("the ratio could not be resampled onto the reference");
    std::shared_ptr<SharedImageSet> result = reference->clone();
    const SetLeaf u(*fine);
    SetLeaf c(*result);
    c = c * u;
    return result;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ApproximateToHigherResolutionOperation);
