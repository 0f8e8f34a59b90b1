/*
 * Holds the algorithm factories and answers queries by asking them in the order of registration.
 * The constructor enters the two platform factories first, so they are asked before any that are
 * registered later. A mutex guards the list, but queries run on a copy of the pointers taken by
 * factories(), so no factory is called while the lock is held.
 */
#include <Ravelith/Algorithm/FactoryRegistry.h>

#include "../IO/PlatformIoFactory.h"

#include <algorithm>

namespace Ravelith {

FactoryRegistry& FactoryRegistry::get()
{
    // Never destroyed: factories may be reached while other statics are torn down.
    static FactoryRegistry* registry = new FactoryRegistry();
    return *registry;
}

FactoryRegistry::FactoryRegistry()
{
    m_factories.push_back(makePlatformIoFactory());
    m_factories.push_back(makePlatformAlgorithmFactory());
}

// Takes ownership and returns the plain pointer, which later serves as the key for
// unregisterFactory(). Null is refused because the queries call every entry without a check.
AlgorithmFactory* FactoryRegistry::registerFactory(std::unique_ptr<AlgorithmFactory> factory)
{
    if (!factory)
        return nullptr;
    std::lock_guard lock(m_mutex);
    m_factories.push_back(std::move(factory));
    return m_factories.back().get();
}

std::unique_ptr<AlgorithmFactory> FactoryRegistry::unregisterFactory(const AlgorithmFactory* factory)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_factories.begin(), m_factories.end(), [&](const auto& f) { return f.get() == factory; });
    if (it == m_factories.end())
        return nullptr;
    // Moved out first, as erasing the entry would otherwise destroy the factory that the caller is
    // to receive.
    std::unique_ptr<AlgorithmFactory> result = std::move(*it);
    m_factories.erase(it);
    return result;
}

// A snapshot lets a factory call back into the registry without waiting for a lock its own thread
// holds. The pointers own nothing and dangle once a factory is unregistered and destroyed.
std::vector<AlgorithmFactory*> FactoryRegistry::factories() const
{
    std::lock_guard lock(m_mutex);
    std::vector<AlgorithmFactory*> result;
    for (const auto& f : m_factories)
        result.push_back(f.get());
    return result;
}

AlgorithmFactory* FactoryRegistry::factory(const std::string& name) const
{
    for (AlgorithmFactory* f : factories())
        if (f->name() == name)
            return f;
    return nullptr;
}

std::unique_ptr<Algorithm> FactoryRegistry::instantiateAlgorithm(const std::string& id, const DataList& data) const
{
    // The first factory that describes the id decides: its result is returned even when it is
    // null.
    for (AlgorithmFactory* f : factories())
        if (f->algorithmDescriptor(id))
            return f->instantiateAlgorithm(id, data);
    return nullptr;
}

std::unique_ptr<IoAlgorithm> FactoryRegistry::instantiateIoAlgorithm(const std::string& id, const DataList& data) const
{
    // A factory that knows the id only as a non-I/O algorithm is passed over, so a later one can
    // still serve it.
    for (AlgorithmFactory* f : factories())
        if (const auto* d = f->algorithmDescriptor(id); d && d->isIo)
            return f->instantiateIoAlgorithm(id, data);
    return nullptr;
}

std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::algorithmDescriptors() const
{
    std::vector<AlgorithmFactory::Descriptor> result;
    for (AlgorithmFactory* f : factories())
    {
        const auto& ds = f->algorithmDescriptors();
        result.insert(result.end(), ds.begin(), ds.end());
    }
    return result;
}

std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::compatibleDescriptors(const DataList& data) const
{
    std::vector<AlgorithmFactory::Descriptor> result;
    for (AlgorithmFactory* f : factories())
    {
        auto ds = f->compatibleDescriptors(data);
        result.insert(result.end(), ds.begin(), ds.end());
    }
    return result;
}

std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::compatibleIoDescriptors(const DataList& data) const
{
    std::vector<AlgorithmFactory::Descriptor> result;
    for (AlgorithmFactory* f : factories())
    {
        auto ds = f->compatibleIoDescriptors(data);
        result.insert(result.end(), ds.begin(), ds.end());
    }
    return result;
}

std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::compatibleIoDescriptors(const Filesystem::Path& path) const
{
    std::vector<AlgorithmFactory::Descriptor> result;
    for (AlgorithmFactory* f : factories())
    {
        auto ds = f->compatibleIoDescriptors(path);
        result.insert(result.end(), ds.begin(), ds.end());
    }
    return result;
}

std::optional<AlgorithmFactory::Descriptor> FactoryRegistry::algorithmDescriptor(const std::string& id) const
{
    for (AlgorithmFactory* f : factories())
        if (const auto* d = f->algorithmDescriptor(id))
            return *d;
    return std::nullopt;
}

} // namespace Ravelith
