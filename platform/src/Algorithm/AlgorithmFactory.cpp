/*
 * Keeps an ordered list of algorithm descriptors and a map from types to ids, and creates
 * algorithms through the create function of a descriptor. Lookup by id scans the list from the
 * front and the first match wins, so order decides precedence. The queries filter the same list
 * and hand back copies in its order.
 */
#include <Ravelith/Algorithm/AlgorithmFactory.h>

#include <algorithm>

namespace Ravelith {

AlgorithmFactory::AlgorithmFactory(std::string name) : m_name(std::move(name)) {}

AlgorithmFactory::~AlgorithmFactory() = default;

// The result points into m_descriptors, so adding descriptors can invalidate it; use it at once or
// copy the descriptor.
const AlgorithmFactory::Descriptor* AlgorithmFactory::algorithmDescriptor(const std::string& id) const
{
    for (const auto& d : m_descriptors)
        if (d.id == id)
            return &d;
    return nullptr;
}

std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(const std::string& id, const DataList& data) const
{
    const Descriptor* d = algorithmDescriptor(id);
    if (!d || !d->create)
        return nullptr;
    return d->create(data);
}

std::unique_ptr<IoAlgorithm> AlgorithmFactory::instantiateIoAlgorithm(const std::string& id, const DataList& data) const
{
    const Descriptor* d = algorithmDescriptor(id);
    if (!d || !d->isIo || !d->create)
        return nullptr;
    std::unique_ptr<Algorithm> algorithm = d->create(data);
    if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
    {
        // The cast succeeded, so ownership moves to the pointer of the derived type. When it
        // fails, the algorithm is destroyed here and the caller gets null.
        algorithm.release();
        return std::unique_ptr<IoAlgorithm>(io);
    }
    return nullptr;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleDescriptors(const DataList& data) const
{
    std::vector<Descriptor> result;
    // A descriptor without an isCompatible function is left out rather than taken as compatible.
    for (const auto& d : m_descriptors)
        if (!d.isIo && d.isCompatible && d.isCompatible(data))
            result.push_back(d);
    return result;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleIoDescriptors(const DataList& data) const
{
    std::vector<Descriptor> result;
    for (const auto& d : m_descriptors)
        if (d.isIo && d.isCompatible && d.isCompatible(data))
            result.push_back(d);
    return result;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleIoDescriptors(const Filesystem::Path& path) const
{
    std::vector<Descriptor> result;
    for (const auto& d : m_descriptors)
    {
        if (!d.isIo || !d.create)
            continue;
        // canLoad needs an object, so this query builds one algorithm per I/O descriptor; create
        // therefore has to cope with an empty list.
        std::unique_ptr<Algorithm> algorithm = d.create(DataList());
        auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
        if (io && io->canLoad(path))
            result.push_back(d);
    }
    return result;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::ioAlgorithmDescriptors() const
{
    std::vector<Descriptor> result;
    for (const auto& d : m_descriptors)
        if (d.isIo)
            result.push_back(d);
    return result;
}

void AlgorithmFactory::addAlgorithmFactoryToFront(const AlgorithmFactory& other)
{
    if (&other == this)
        return;
    // The new descriptors are collected first and inserted as one block, which keeps their order.
    // With A, B here and B, C in the other factory the list becomes C, A, B, and B stays this
    // factory's own.
    std::vector<Descriptor> front;
    for (const auto& d : other.m_descriptors)
        if (!algorithmDescriptor(d.id))
            front.push_back(d);
    m_descriptors.insert(m_descriptors.begin(), front.begin(), front.end());
    // emplace leaves an existing entry alone, so this factory's id for a type also wins.
    for (const auto& [type, id] : other.m_typeMap)
        m_typeMap.emplace(type, id);
}

std::optional<std::string> AlgorithmFactory::registeredId(const std::type_info& type) const
{
    auto it = m_typeMap.find(std::type_index(type));
    if (it == m_typeMap.end())
        return std::nullopt;
    return it->second;
}

} // namespace Ravelith
