/*
 * Carries a set of images through the deformations already attached to them, and supplies the
 * checks and lookups that go with it. A caller attaches one deformation per image and then calls
 * bakeAttached(), which sets up a bake algorithm the caller owns, runs it and detaches the
 * deformations again. The frame count check guards the point and box templates of the header,
 * which index their frames by deformation.
 */
#include <RavelithML/operations/cropping/DeformationWarp.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>

#include <Ravelith/Algorithm/BakeDeformationAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <exception>

namespace Ravelith::ML::DeformationWarp {

bool configurePaddingMode(const Operation& operation, PaddingParameter& parameter, const Properties& properties)
{
    std::string word;
    if (!properties.contains(parameter.name()) || !properties.param(parameter.name(), word))
        return true;
    try
    {
        // The conversion throws before the assignment happens, so a refused word leaves the
        // parameter as it was.
        parameter = stringToPaddingMode(word);
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, operation.logCategory(), "configure: {}", e.what());
        return false;
    }
    return true;
}

void checkFrameCount(const Operation& operation, int frames, size_t deformations)
{
    // The sign is tested first because a cast of -1 to size_t would give a huge count.
    if (frames < 0 || static_cast<size_t>(frames) != deformations)
        operation.throwOperationError("Cannot apply deformation on points without image");
}

std::shared_ptr<SharedImageSet> referenceImages(const DataItem& item)
{
    for (const auto& [name, element] : item.elements())
        if (element && element->type() == ElementType::Image)
            if (auto* image = dynamic_cast<ImageElement*>(element.get()))
                return image->sis();
    return nullptr;
}

std::shared_ptr<SharedImageSet> bakeAttached(const Operation& operation,
                                             std::unique_ptr<BakeDeformationAlgorithm>& algorithm,
                                             SharedImageSet& images, PaddingMode padding, bool adjustSize)
{
    if (!algorithm)
        algorithm = std::make_unique<BakeDeformationAlgorithm>(&images, nullptr);
    algorithm->setInput(&images);
    algorithm->setAdjustSize(adjustSize);
    // Linear reads would invent labels: halfway between labels 1 and 3 they give 2.
    algorithm->setNearestInterpolation(isSemanticSegmentationMap(images));
    if (!operation.useGPU(&images))
        algorithm->setUseCPU(true);
    switch (padding)
    {
        case PaddingMode::Zero:
            algorithm->setSamplerWrapping(GL::Sampler::ClampToBorder);
            algorithm->setBorderColor(Eigen::Vector4d(0.0, 0.0, 0.0, 1.0));
            break;
        case PaddingMode::Mirror: algorithm->setSamplerWrapping(GL::Sampler::MirroredRepeat); break;
        case PaddingMode::Clamp: algorithm->setSamplerWrapping(GL::Sampler::ClampToEdge); break;
    }
    algorithm->compute();
    for (int i = 0; i < images.size(); ++i)
        images.get(i)->setDeformation(nullptr);
    std::shared_ptr<SharedImageSet> result = algorithm->takeOutput().extractFirstImage();
    // The algorithm outlives this call and holds a plain pointer to the set, so the pointer is
    // dropped once the output is taken.
    algorithm->setInput(nullptr);
    return result;
}

} // namespace Ravelith::ML::DeformationWarp
