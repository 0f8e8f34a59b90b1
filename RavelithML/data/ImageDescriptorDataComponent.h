#pragma once

#include <Ravelith/Data/DataComponent.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <string>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

/// The world geometry (descriptor and image-to-world matrix) of every frame of an image set, recorded so that
/// results can be brought back onto the input's grid. Stored as one block "frame_<i>" per frame; two such
/// components never compare equal.
class ImageDescriptorDataComponent : public DataComponent<ImageDescriptorDataComponent>
{
public:
    using DataComponent::configuration;
    using DataComponent::configure;

    /// The world descriptors of the set's frames, in order.
    explicit ImageDescriptorDataComponent(const SharedImageSet* images);
    explicit ImageDescriptorDataComponent(std::vector<ImageDescriptorWorld> descriptors = {});

    std::string id() const override { return "ImageDescriptorDataComponent"; }
    /// Replaces the list by the blocks "frame_0", "frame_1", ... up to the first missing one; a null source
    /// changes nothing.
    bool configure(const Properties* properties) override;
    /// Writes one block per descriptor; nothing for a null target or an empty list.
    void configuration(Properties* properties) const override;
    bool equals(const DataComponentBase& other) const override;

    std::vector<ImageDescriptorWorld> descriptors;
};

} // namespace Ravelith::ML
