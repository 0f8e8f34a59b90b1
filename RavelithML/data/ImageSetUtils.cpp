/*
 * Stateless helpers around SharedImageSet: target tags kept among its data components, a label-map
 * test by modality, extraction of values and placements, and the choice of a data item's reference
 * images. Only the two tagging functions change the set they are given.
 */
#include <RavelithML/data/ImageSetUtils.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/TargetTag.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <stdexcept>
#include <typeinfo>
#include <unordered_set>

namespace Ravelith::ML {

bool isTarget(const SharedImageSet& images)
{
    return TargetTag::isIn(images.components());
}

void tagAsTarget(SharedImageSet& images)
{
    TargetTag::addTo(images.components());
}

void untagAsTarget(SharedImageSet& images)
{
    TargetTag::removeFrom(images.components());
}

bool isSemanticSegmentationMap(const SharedImageSet& images)
{
    return images.modality() == Data::LABEL;
}

std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images)
{
    std::vector<std::vector<float>> result;
    result.reserve(images.images().size());
    for (int i = 0; i < images.size(); ++i)
    {
        const auto* typed = TypedImage<float>::cast(images.mem(i));
        if (!typed)
            throw std::runtime_error("convertSharedImageSetToVectors input must be float");
        const size_t n = typed->descriptor().numElements();
        const float* values = typed->pointer();
        // An image without a pixel pointer adds an empty vector, so result[i] still belongs to
        // image i.
        result.emplace_back(values, values + (values ? n : 0));
    }
    return result;
}

std::shared_ptr<SharedImage> placedFrame(const SharedImageSet& images, int index)
{
    std::shared_ptr<SharedImage> image = images.getShared(index);
    if (!image || images.placesByItsImage(index))
        return image;
    // The matrix goes onto a clone because the original image is shared with the input set and
    // must keep its own.
    std::shared_ptr<SharedImage> placed = image->clone();
    placed->setMatrix(images.matrix(index));
    return placed;
}

// Asks each image for its own world descriptor and does not consult the set's placement of the
// frame, unlike placedFrame().
std::vector<ImageDescriptorWorld> allImageDescriptorWorlds(const SharedImageSet& images)
{
    std::vector<ImageDescriptorWorld> result;
    result.reserve(images.images().size());
    for (const auto& image : images.images())
        result.push_back(image->descriptorWorld());
    return result;
}

const SharedImageSet* maybeGetReferenceImage(const DataItem& item)
{
    // A recorded reference takes precedence over the elements, and its image() is returned even if
    // null, with no fallback. The exact type test makes the static_cast valid and passes over
    // derived types.
    for (const auto& component : item.components())
        if (const auto& present = *component; typeid(present) == typeid(ReferenceImageDataComponent))
            return static_cast<const ReferenceImageDataComponent&>(present).image();

    std::vector<const ImageElement*> elements;
    std::unordered_set<const DataElement*> seen;
    for (const auto& [name, element] : item.elements())
    {
        if (!element)
            continue;
        // An element listed under two names is taken once, which spares comparing it with itself.
        if (const DataElement& e = *element; typeid(e) == typeid(ImageElement) && seen.insert(&e).second)
            elements.push_back(static_cast<const ImageElement*>(&e));
    }

    if (elements.empty())
        return nullptr;
    // The first image element supplies the result, and the others can only veto it. The caller
    // receives a plain pointer without ownership, so it must not outlive the set.
    const SharedImageSet* candidate = elements.front()->sis().get();
    if (!candidate)
        return nullptr;
    for (size_t e = 1; e < elements.size(); ++e)
    {
        // Frame counts must match before frames are compared by index. Two one-frame sets on
        // compatible grids give the first set; one frame against two gives null, as no single set
        // then fits all outputs.
        const auto other = elements[e]->sis();
        if (!other || other->size() != candidate->size())
            return nullptr;
        for (int i = 0; i < candidate->size(); ++i)
            if (!other->get(i)->descriptorWorld().isSpatiallyCompatible(candidate->get(i)->descriptorWorld()))
                return nullptr;
    }
    return candidate;
}

} // namespace Ravelith::ML
