#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Core/Utils.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace Ravelith {

/// A named collection of algorithm descriptors. Plug-ins derive from it, register their algorithms in the
/// constructor and hand the factory to the FactoryRegistry. Descriptors keep their registration order.
class AlgorithmFactory
{
public:
    struct Descriptor
    {
        /// Attribute bits a host may use to present an algorithm; the factory only files them.
        enum AlgorithmAttributes : uint32_t
        {
            NoAttributes = 0,
            Attribute1 = 1,
            Attribute2 = 2,
            Attribute4 = 4,
        };
        using Creator = std::function<std::unique_ptr<Algorithm>(const DataList&)>;
        using CompatibilityTest = std::function<bool(const DataList&)>;

        std::string id;       ///< factory name, ".", registered name
        std::string menuPath; ///< components separated by ";"
        Flags<AlgorithmAttributes> attributes;
        bool isIo = false; ///< the algorithm class derives from IoAlgorithm
        Creator create;
        CompatibilityTest isCompatible;
    };
    using Attributes = Flags<Descriptor::AlgorithmAttributes>;

    explicit AlgorithmFactory(std::string name);
    AlgorithmFactory(const AlgorithmFactory&) = delete;
    AlgorithmFactory& operator=(const AlgorithmFactory&) = delete;
    virtual ~AlgorithmFactory();

    const std::string& name() const { return m_name; }

    /// Creates the algorithm registered under the id on the data; null when the id is unknown or the data does
    /// not suit it.
    virtual std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
    /// The same for IO algorithms only; an empty list asks for an algorithm that loads.
    virtual std::unique_ptr<IoAlgorithm> instantiateIoAlgorithm(const std::string& id, const DataList& data) const;
    /// Descriptors of the non-IO algorithms whose compatibility test accepts the data, in order.
    virtual std::vector<Descriptor> compatibleDescriptors(const DataList& data) const;
    /// Descriptors of the IO algorithms whose compatibility test accepts the data, in order.
    virtual std::vector<Descriptor> compatibleIoDescriptors(const DataList& data) const;
    /// Descriptors of the IO algorithms that can load the path (created in load mode and asked canLoad), in
    /// order.
    virtual std::vector<Descriptor> compatibleIoDescriptors(const Filesystem::Path& path) const;
    /// The descriptor of the id, or null.
    virtual const Descriptor* algorithmDescriptor(const std::string& id) const;
    /// Every descriptor, in registration order.
    virtual const std::vector<Descriptor>& algorithmDescriptors() const { return m_descriptors; }
    /// The IO descriptors, in registration order.
    virtual std::vector<Descriptor> ioAlgorithmDescriptors() const;
    /// Puts copies of the other factory's descriptors in front of this factory's own (ids this factory already
    /// has are skipped), so that lookups find them first.
    virtual void addAlgorithmFactoryToFront(const AlgorithmFactory& other);

    /// The id under which the class was last registered, when it was.
    std::optional<std::string> registeredId(const std::type_info& type) const;
    template <typename X>
    std::optional<std::string> registeredId() const
    {
        return registeredId(typeid(X));
    }

    /// Files a descriptor for the algorithm class X, which provides
    /// `static bool createCompatible(const DataList&, Algorithm** created)`.
    ///
    /// The id is the factory's name, "." and the name (the name alone when the factory has no name). A second
    /// registration of an id is refused with a warning; the first one stays.
    template <typename X>
    void registerAlgorithm(std::string name, std::string menuPath, Attributes attributes = {},
                           std::optional<Properties> properties = std::nullopt)
    {
        static_assert(std::is_base_of_v<Algorithm, X>, "registered classes must be algorithms");
        std::string id = m_name.empty() ? std::move(name) : m_name + "." + name;
        for (const auto& d : m_descriptors)
            if (d.id == id)
            {
                Log::write(Log::Warning, "AlgorithmFactory", "Algorithm already registered: {}", id);
                return;
            }

        Descriptor descriptor;
        descriptor.id = id;
        descriptor.menuPath = menuPath;
        descriptor.attributes = attributes;
        descriptor.isIo = std::is_base_of_v<IoAlgorithm, X>;
        descriptor.create = [id, menuPath, properties](const DataList& data) -> std::unique_ptr<Algorithm> {
            Algorithm* created = nullptr;
            try
            {
                X::createCompatible(data, &created);
            }
            catch (const std::exception& e)
            {
                Log::write(Log::Error, "", "Cannot create algorithm {}: {}", menuPath, e.what());
                return nullptr;
            }
            std::unique_ptr<Algorithm> algorithm(created);
            if (!algorithm)
                return nullptr;
            const auto parts = String::split(menuPath, ";");
            algorithm->setFactoryInfo({id, parts.empty() ? menuPath : parts.back(), data});
            if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
                io->configureFromGlobalSettings();
            if (properties)
                algorithm->configure(&*properties);
            return algorithm;
        };
        descriptor.isCompatible = [](const DataList& data) { return X::createCompatible(data, nullptr); };
        m_descriptors.push_back(std::move(descriptor));
        m_typeMap[std::type_index(typeid(X))] = id;
    }

protected:
    std::string m_name;
    std::vector<Descriptor> m_descriptors;
    std::map<std::type_index, std::string> m_typeMap;
};

} // namespace Ravelith
