/*
 * Puts a stateless tag into a component list unless one is there already, and takes the first
 * plain one out again.
 */
#include <RavelithML/data/TargetTag.h>

#include <Ravelith/Data/DataComponentList.h>

#include <memory>
#include <typeinfo>

namespace Ravelith::ML {

bool TargetTag::configure(const Properties*)
{
    return true;
}

void TargetTag::configuration(Properties*) const {}

bool TargetTag::isIn(const DataComponentList& components)
{
    return components.get<TargetTag>() != nullptr;
}

void TargetTag::addTo(DataComponentList& components)
{
    if (isIn(components))
        return;
    components.add(std::make_unique<TargetTag>());
}

void TargetTag::removeFrom(DataComponentList& components)
{
    for (const auto& component : components)
    {
        const auto& present = *component;
        if (typeid(present) != typeid(TargetTag) || dynamic_cast<const PersistentDataComponent*>(&present))
            continue;
        // Removal changes the list being walked, so the loop ends here instead of advancing its
        // iterator.
        components.remove(component.get());
        return;
    }
}

} // namespace Ravelith::ML
