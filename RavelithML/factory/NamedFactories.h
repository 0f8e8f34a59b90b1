#pragma once

#include <RavelithML/factory/Registry.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// The factory registered under the name, made empty and registered there when no module registered the
/// name before. The registry keeps it; the caller borrows it. Null only when a module registered a null
/// factory under the name.
template <typename FactoryT>
FactoryT* getNamedFactory(Registry<FactoryT>& registry, const std::string& name)
{
    if (!registry.hasItem(name))
        registry.registerItem(name, std::make_unique<FactoryT>());
    return registry.getItem(name);
}

/// The factories of the registry in the order in which lookups ask them: the one registered under
/// `first` (when there is one), then the others in registration order. Null entries are left out.
template <typename FactoryT>
std::vector<FactoryT*> factoriesInLookupOrder(Registry<FactoryT>& registry, const std::string& first)
{
    const auto entries = registry.getAllItemsInOrder();
    std::vector<FactoryT*> factories;
    factories.reserve(entries.size());
    for (const auto& [name, factory] : entries)
        if (name == first && factory)
            factories.push_back(factory);
    for (const auto& [name, factory] : entries)
        if (name != first && factory)
            factories.push_back(factory);
    return factories;
}

/// The first factory in lookup order (see factoriesInLookupOrder) that knows the type name, or null.
/// The answer for a name does not depend on how the registry happens to hash its entries.
template <typename FactoryT>
FactoryT* findFactoryWithType(Registry<FactoryT>& registry, const std::string& first, const std::string& typeName)
{
    for (FactoryT* factory : factoriesInLookupOrder(registry, first))
        if (factory->hasType(typeName))
            return factory;
    return nullptr;
}

} // namespace Ravelith::ML
