/*
 * Defines the constructor and destructor where SharedImageSet is a complete type; the header only
 * forward-declares it.
 */
#include <RavelithML/data/InverseVelocityFieldComponent.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

InverseVelocityFieldComponent::InverseVelocityFieldComponent() = default;

InverseVelocityFieldComponent::~InverseVelocityFieldComponent() = default;

} // namespace Ravelith::ML
