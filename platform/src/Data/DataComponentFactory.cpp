/*
 * Creates data components from their string ids. The constructor enters the platform's own kinds,
 * and further ones can be registered and removed while the program runs. A mutex guards the list
 * of entries after construction, and creators that have been looked up are called without it.
 */
#include <Ravelith/Data/DataComponentFactory.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Data/DatasetLicenseComponent.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Data/MeshDisplayOptions.h>

#include <algorithm>

namespace Ravelith {

DataComponentFactory::DataComponentFactory()
{
    // The platform's own persistent components.
    const auto add = [this](Creator creator) {
        // A throwaway component supplies the id, so the entry cannot differ from what the
        // component itself reports. This must come before the creator is moved into the entry. No
        // lock is needed while the constructor runs, as get() hands out the factory only
        // afterwards.
        const std::string id = creator()->id();
        m_entries.push_back({id, std::move(creator)});
    };
    add([] { return std::make_unique<DataSourceComponent>(); });
    add([] { return std::make_unique<DatasetLicenseComponent>(); });
    add([] { return std::make_unique<LabelDataComponent>(); });
    add([] { return std::make_unique<DisplayOptions2d>(); });
    add([] { return std::make_unique<DisplayOptions3d>(); });
    add([] { return std::make_unique<MeshDisplayOptions>(); });
}

DataComponentFactory& DataComponentFactory::get()
{
    // Allocated on first use and never deleted, so it can still be used while other static objects
    // are destroyed.
    static auto* factory = new DataComponentFactory();
    return *factory;
}

bool DataComponentFactory::registerComponent(const std::string& id, Creator creator)
{
    if (id.empty() || !creator)
        return false;
    std::lock_guard lock(m_mutex);
    // Tested under the same lock as the insertion, so of two threads registering one id only the
    // first succeeds, and its creator stays.
    if (std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.id == id; }))
    {
        Log::write(Log::Warning, "DataComponentFactory", "Data component '{}' is already registered", id);
        return false;
    }
    m_entries.push_back({id, std::move(creator)});
    return true;
}

bool DataComponentFactory::unregisterComponent(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    return std::erase_if(m_entries, [&](const Entry& e) { return e.id == id; }) > 0;
}

bool DataComponentFactory::isRegistered(const std::string& id) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.id == id; });
}

std::unique_ptr<DataComponentBase> DataComponentFactory::create(const std::string& id) const
{
    // Stays empty where the id is unknown. That is unambiguous, as registerComponent() refuses
    // empty creators.
    Creator creator;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.id == id; });
        if (it != m_entries.end())
            creator = it->creator;
    }
    if (!creator)
    {
        Log::write(Log::Warning, "DataComponentFactory", "Data component '{}' is not registered", id);
        return {};
    }
    // Created outside the lock: a creator may itself ask the factory.
    return creator();
}

std::unique_ptr<DataComponentBase> DataComponentFactory::create(const std::string& id,
                                                                const Properties& configuration) const
{
    auto component = create(id);
    // An unknown id has already been logged by the other overload, and its null result is passed
    // on.
    if (component)
        component->configure(&configuration);
    return component;
}

std::vector<std::string> DataComponentFactory::ids() const
{
    // The ids are copied in order of registration, the platform's own first; later changes to the
    // factory do not show in the result.
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    result.reserve(m_entries.size());
    for (const auto& e : m_entries)
        result.push_back(e.id);
    return result;
}

} // namespace Ravelith
