#pragma once

#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Registry.h>
#include <RavelithML/factory/Singleton.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// The factory registered under the name, made empty and registered there when no module registered the
/// name before. The registry keeps it; the caller borrows it. Null only when a module registered a null
/// factory under the name. Threads asking for the same new name at once all get the one factory registered.
template <typename FactoryT>
FactoryT* getNamedFactory(Registry<FactoryT>& registry, const std::string& name)
{
    return registry.getOrRegisterItem(name, [] { return std::make_unique<FactoryT>(); });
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

/// Names of the factories that the library asks for in the registries of operation and engine factories.
inline constexpr const char* kCppOperationFactoryName = "CppOperationFactory";
inline constexpr const char* kPyOperationFactoryName = "PyOperationFactory";
inline constexpr const char* kCppEngineFactoryName = "CppEngineFactory";
inline constexpr const char* kPyEngineFactoryName = "PyEngineFactory";

// The accessors below are templates only so that they can be declared before the operation and engine bases
// are complete; callers leave the parameter at its default. Every module reaches the same registry.

/// The operation factory registered under the name, made empty on first request.
template <typename Op = Operation>
Factory<Op, std::optional<const Properties>>* getSubOperationFactory(const std::string& name)
{
    return getNamedFactory(Singleton<Registry<Factory<Op, std::optional<const Properties>>>>::instance(), name);
}

/// The library's own operation factory, "CppOperationFactory".
template <typename Op = Operation>
Factory<Op, std::optional<const Properties>>* getCppOperationFactory()
{
    return getSubOperationFactory<Op>(kCppOperationFactoryName);
}

/// The operation factory that creates the named operation: "CppOperationFactory" when it knows the name,
/// else the first other registered factory that does, in registration order; null when none does.
template <typename Op = Operation>
Factory<Op, std::optional<const Properties>>* findOperationFactory(const std::string& operationName)
{
    return findFactoryWithType(Singleton<Registry<Factory<Op, std::optional<const Properties>>>>::instance(),
                               kCppOperationFactoryName, operationName);
}

/// The engine factory registered under the name, made empty on first request.
template <typename E = Engine>
Factory<E, const Properties&>* getSubEngineFactory(const std::string& name)
{
    return getNamedFactory(Singleton<Registry<Factory<E, const Properties&>>>::instance(), name);
}

/// "CppEngineFactory": engines compiled into other plug-ins.
template <typename E = Engine>
Factory<E, const Properties&>* getCppEngineFactory()
{
    return getSubEngineFactory<E>(kCppEngineFactoryName);
}

/// "PyEngineFactory": engines implemented in Python.
template <typename E = Engine>
Factory<E, const Properties&>* getPythonEngineFactory()
{
    return getSubEngineFactory<E>(kPyEngineFactoryName);
}

} // namespace Ravelith::ML
