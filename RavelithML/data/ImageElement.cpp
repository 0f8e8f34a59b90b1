/*
 * Narrows the image-set handling of SISBasedElement to real images. Splitting, cloning and
 * stacking let the base produce bare image sets and wrap each one through the constructor, so the
 * results pass the same size check as an element built directly.
 */
#include <RavelithML/data/ImageElement.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ImageElement::ImageElement(std::shared_ptr<SharedImageSet> images) : SISBasedElement(std::move(images))
{
    // A 64x64x1 frame passes with a largest extent of 64; only 1x1x1 gives 1.
    for (int extent : largestExtents())
        if (extent == 1)
            throw DataElementException("ImageElement cannot be constructed from 0-D images. For images with a 1x1x1 "
                                       "size, please use VectorElement instead.");
}

ImageElement::~ImageElement() = default;

std::vector<std::shared_ptr<DataElement>> ImageElement::split()
{
    std::vector<std::shared_ptr<DataElement>> result;
    for (auto& images : splitToSIS())
        result.push_back(std::make_shared<ImageElement>(std::move(images)));
    return result;
}

std::unique_ptr<DataElement> ImageElement::clone(CloneOptions options) const
{
    return std::make_unique<ImageElement>(std::shared_ptr<SharedImageSet>(cloneToSIS(options)));
}

std::unique_ptr<ImageElement> ImageElement::stack(const std::vector<std::shared_ptr<ImageElement>>& elements)
{
    auto images = stackToSIS({elements.begin(), elements.end()});
    // An empty list goes on to the constructor, which throws for the null set.
    if (!images && !elements.empty())
        return nullptr;
    return std::make_unique<ImageElement>(std::shared_ptr<SharedImageSet>(std::move(images)));
}

} // namespace Ravelith::ML
