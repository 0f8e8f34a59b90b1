/*
 * Bakes the matrices of an image set into its pixels, then does the same for the mask of the
 * current image. The mask is first copied into an image of its own with the matrix of that image,
 * and after the image bake it goes through the same algorithm object with the same sampling
 * settings. That object is a member reused by later calls, so the settings are written anew on
 * each run that reaches the bake. A failed bake of either part gives null rather than a partly
 * finished set.
 */
#include <RavelithML/operations/orientation/BakeTransformationOperation.h>

#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

namespace Ravelith::ML {

BakeTransformationOperation::BakeTransformationOperation(PaddingMode paddingMode)
    : Operation("BakeTransformationOperation", Everything)
{
    p_paddingMode = paddingMode;
}

BakeTransformationOperation::~BakeTransformationOperation() = default;

void BakeTransformationOperation::setBakeAlgorithm(std::unique_ptr<BakeTransformationAlgorithm> algorithm)
{
    m_algorithm = std::move(algorithm);
}

std::shared_ptr<SharedImageSet> BakeTransformationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    const bool gpu = shouldRunOnGPU(computingDevice(), images.get(), true, {});

    // The current image's mask as an image of its own, placed like the image so that it is baked in register.
    SharedImage* current = images->get(-1);
    std::shared_ptr<SharedImage> maskImage;
    if (const std::shared_ptr<Mask> mask = current->mask())
    {
        std::shared_ptr<MemImage> pixels;
        // An explicit mask already has pixels, which are cloned so that the temporary image does
        // not share them with the input; other mask kinds are drawn onto a grid matching the
        // current image.
        if (const auto* explicitMask = dynamic_cast<const ExplicitMask*>(mask.get()))
            pixels = explicitMask->maskImage()->clone();
        else
            pixels = mask->createMaskImage(*current->mem());
        if (pixels)
        {
            maskImage = std::make_shared<SharedImage>(std::move(pixels));
            maskImage->setMatrix(images->matrix(images->currentIndex()));
        }
    }

    if (!m_algorithm)
        m_algorithm = std::make_unique<BakeTransformationAlgorithm>(images.get());
    // The input set itself is handed back here, not a copy, so the caller then holds the same
    // object on both sides.
    if (!BakeTransformationAlgorithm::canBakeTransformation(*images))
        return images;
    m_algorithm->setNearestInterpolation(isSemanticSegmentationMap(*images));
    switch (p_paddingMode.value())
    {
        case PaddingMode::Mirror: m_algorithm->setSamplerWrapping(GL::Sampler::MirroredRepeat); break;
        case PaddingMode::Clamp: m_algorithm->setSamplerWrapping(GL::Sampler::ClampToEdge); break;
        // Only this mode samples the border, so only it needs to set the border colour.
        case PaddingMode::Zero:
            m_algorithm->setSamplerWrapping(GL::Sampler::ClampToBorder);
            m_algorithm->setBorderColor(Eigen::Vector4d::Zero());
            break;
        default: throwOperationError("Invalid padding mode");
    }
    m_algorithm->setForceCPU(!gpu);
    // Bakes a set with the settings made above; null, with the failure logged, when there is no result.
    auto bake = [this](SharedImageSet& set, const char* failure) {
        m_algorithm->setInput(&set);
        m_algorithm->compute();
        std::unique_ptr<SharedImageSet> result = m_algorithm->takeOutput().extractFirstImage();
        // Runs after failures too: the mask set baked below is a local, and the algorithm must not
        // keep a pointer to it.
        m_algorithm->setInput(nullptr);
        if (!result)
            Log::write(Log::Error, logCategory(), "{}", failure);
        return result;
    };
    std::shared_ptr<SharedImageSet> baked = bake(*images, "Failed to bake transformation.");
    if (!baked)
        return nullptr;

    // The mask is replaced only when the baked image has one itself; otherwise the result stays
    // without a mask.
    if (baked->get(-1)->mask() && maskImage)
    {
        SharedImageSet maskSet(maskImage);
        std::unique_ptr<SharedImageSet> bakedMask = bake(maskSet, "Failed to bake transformation in the mask.");
        if (!bakedMask)
            return nullptr;
        std::shared_ptr<TypedImage<uint8_t>> maskPixels =
            TypedImage<uint8_t>::cast(std::shared_ptr<MemImage>(bakedMask->get(-1)->mem()->clone()));
        // If the cast gives null, the baked image keeps the mask it came with.
        if (maskPixels)
            baked->get(-1)->setMask(std::make_shared<ExplicitMask>(std::move(maskPixels)));
    }
    return baked;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(BakeTransformationOperation);
