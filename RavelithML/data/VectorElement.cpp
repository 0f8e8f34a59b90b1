/*
 * Turns image sets of single-voxel frames into vector elements: the base class splits, clones and
 * stacks the sets, and each resulting set passes through the constructor, which checks its extents
 * again.
 */
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

VectorElement::VectorElement(std::shared_ptr<SharedImageSet> images) : SISBasedElement(std::move(images))
{
    // The largest extents stand for all frames, so one 1x1x4 frame is enough to throw.
    for (int extent : largestExtents())
        if (extent > 1)
            throw DataElementException(
                "VectorElement can only be constructed from 0-D images (1x1x1, potentially with multiple channels).");
}

VectorElement::~VectorElement() = default;

std::vector<std::shared_ptr<DataElement>> VectorElement::split()
{
    std::vector<std::shared_ptr<DataElement>> result;
    for (auto& images : splitToSIS())
        result.push_back(std::make_shared<VectorElement>(std::move(images)));
    return result;
}

std::unique_ptr<DataElement> VectorElement::clone(CloneOptions options) const
{
    return std::make_unique<VectorElement>(std::shared_ptr<SharedImageSet>(cloneToSIS(options)));
}

std::unique_ptr<VectorElement> VectorElement::stack(const std::vector<std::shared_ptr<VectorElement>>& elements)
{
    auto images = stackToSIS({elements.begin(), elements.end()});
    // A null set from an empty list is let through, so that the constructor throws instead of null
    // being returned.
    if (!images && !elements.empty())
        return nullptr;
    return std::make_unique<VectorElement>(std::shared_ptr<SharedImageSet>(std::move(images)));
}

} // namespace Ravelith::ML
