#pragma once

#include <Ravelith/Algorithm/AlgorithmFactory.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Ravelith {

/// The process-wide list of algorithm factories, asked in the order they were added. It starts with the
/// platform's own factories "IO" (the file readers and writers) and "Base" (its image algorithms). Thread-safe; never
/// destroyed. A factory must not be unregistered while another thread uses it.
class FactoryRegistry
{
public:
    static FactoryRegistry& get();

    /// Appends the factory and takes ownership; returns it (null for a null factory).
    AlgorithmFactory* registerFactory(std::unique_ptr<AlgorithmFactory> factory);
    /// Takes a factory out of the registry and hands it back; null when it is not registered.
    std::unique_ptr<AlgorithmFactory> unregisterFactory(const AlgorithmFactory* factory);
    std::vector<AlgorithmFactory*> factories() const;
    /// The factory of that name, or null.
    AlgorithmFactory* factory(const std::string& name) const;

    /// The algorithm of the id, created on the data by the first factory that knows the id; null otherwise.
    std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
    /// The IO algorithm of the id, created on the data (an empty list loads); null when no factory has an IO
    /// algorithm of that id or the data does not suit it.
    std::unique_ptr<IoAlgorithm> instantiateIoAlgorithm(const std::string& id, const DataList& data) const;

    /// Descriptors of all factories, in factory order and within a factory in registration order.
    std::vector<AlgorithmFactory::Descriptor> algorithmDescriptors() const;
    std::vector<AlgorithmFactory::Descriptor> compatibleDescriptors(const DataList& data) const;
    std::vector<AlgorithmFactory::Descriptor> compatibleIoDescriptors(const DataList& data) const;
    /// IO algorithms able to load the path, in registry order.
    std::vector<AlgorithmFactory::Descriptor> compatibleIoDescriptors(const Filesystem::Path& path) const;
    /// A copy of the descriptor of the id, when one factory has it.
    std::optional<AlgorithmFactory::Descriptor> algorithmDescriptor(const std::string& id) const;

private:
    FactoryRegistry();
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<AlgorithmFactory>> m_factories;
};

} // namespace Ravelith
