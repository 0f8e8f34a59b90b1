/*
 * Fills the list of per-frame world descriptors from an image set or a ready list, and writes and
 * reads it as numbered Properties blocks. Both directions build the same block name and count from
 * 0, so they have to change together.
 */
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ImageSetUtils.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ImageDescriptorDataComponent::ImageDescriptorDataComponent(const SharedImageSet* images)
    : descriptors(images ? allImageDescriptorWorlds(*images) : std::vector<ImageDescriptorWorld>{})
{
}

ImageDescriptorDataComponent::ImageDescriptorDataComponent(std::vector<ImageDescriptorWorld> list)
    : descriptors(std::move(list))
{
}

bool ImageDescriptorDataComponent::configure(const Properties* properties)
{
    if (!properties)
        return true;
    descriptors.clear();
    // With frame_0, frame_1 and frame_3 present, the loop ends at i = 2 and frame_3 is not read:
    // the numbering must have no gaps.
    for (size_t i = 0;; ++i)
    {
        const Properties* block = properties->subProperties("frame_" + std::to_string(i));
        if (!block)
            break;
        ImageDescriptorWorld descriptor;
        descriptor.configure(block);
        descriptors.push_back(std::move(descriptor));
    }
    return true;
}

void ImageDescriptorDataComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (size_t i = 0; i < descriptors.size(); ++i)
        descriptors[i].configuration(properties->subProperties("frame_" + std::to_string(i), true));
}

bool ImageDescriptorDataComponent::equals(const DataComponentBase&) const
{
    return false;
}

} // namespace Ravelith::ML
