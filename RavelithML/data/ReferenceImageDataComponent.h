#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <memory>
#include <string>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

/// Names the image set that a data item or an image set relates back to (the input a working copy was made
/// from). The component does not own the set: once the set is destroyed, image() answers null, in this
/// component and in every copy of it. It has no parameters and never equals another component.
class ReferenceImageDataComponent : public DataComponent<ReferenceImageDataComponent>
{
public:
    using DataComponent::configuration;
    using DataComponent::configure;

    ReferenceImageDataComponent() = default;
    explicit ReferenceImageDataComponent(const SharedImageSet* image);

    std::string id() const override { return "ReferenceImageDataComponent"; }
    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;
    bool equals(const DataComponentBase& other) const override;

    /// The referenced set; null when none was given or it has been destroyed.
    const SharedImageSet* image() const;

private:
    struct Link;
    /// Shared by copies, so that they all see the set go away.
    std::shared_ptr<Link> m_link;
};

} // namespace Ravelith::ML
