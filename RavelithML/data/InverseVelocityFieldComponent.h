#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <memory>
#include <string>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

/// The negated velocity field that a diffeomorphic warp leaves on the image sets it warped, so that the warp can
/// be undone. Copies and assignments share the field; no two components are ever equal; nothing is configured
/// or saved, and the component is not registered with the component factory.
class InverseVelocityFieldComponent : public DataComponent<InverseVelocityFieldComponent>
{
public:
    InverseVelocityFieldComponent();
    ~InverseVelocityFieldComponent() override;

    std::string id() const override { return "InverseVelocityFieldComponent"; }
    bool equals(const DataComponentBase&) const override { return false; }

    std::shared_ptr<SharedImageSet> inverseVelocityField;
};

} // namespace Ravelith::ML
