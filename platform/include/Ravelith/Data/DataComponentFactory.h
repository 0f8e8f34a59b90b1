#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ravelith {

/// The process-wide registry of data components by id, so that a saved component can be recreated from its
/// id and configuration. Thread-safe; lists its ids in registration order. Never destroyed.
class DataComponentFactory
{
public:
    using Creator = std::function<std::unique_ptr<DataComponentBase>()>;

    static DataComponentFactory& get();

    /// Registers a creator; false (and nothing changes) when the id is empty or taken, or the creator empty.
    bool registerComponent(const std::string& id, Creator creator);
    /// Registers T under the id of a default-constructed T.
    template <typename T>
    bool registerComponent()
    {
        return registerComponent(T().id(), [] { return std::make_unique<T>(); });
    }
    bool unregisterComponent(const std::string& id);

    bool isRegistered(const std::string& id) const;
    /// A new component of that id; null (with a warning) when the id is not registered.
    std::unique_ptr<DataComponentBase> create(const std::string& id) const;
    /// A new component of that id configured from the properties; null when the id is not registered.
    std::unique_ptr<DataComponentBase> create(const std::string& id, const Properties& configuration) const;
    /// The registered ids, in registration order.
    std::vector<std::string> ids() const;

private:
    DataComponentFactory();

    struct Entry
    {
        std::string id;
        Creator creator;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace Ravelith
