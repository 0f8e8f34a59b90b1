#pragma once

#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/Creator.h>
#include <RavelithML/factory/Export.h>

#include <Ravelith/Core/Log.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Creates objects derived from Base by a registered name, from the family's creation arguments Args.
///
/// Each name holds one creator, which the factory owns. A name registered twice keeps its first creator
/// (with a warning) unless replacement is allowed. Lookups never throw for an unknown name: they log and
/// answer null. Names are listed in registration order.
///
/// Registrations and lookups may run on any threads at once. A creator builds outside the factory's lock, so a
/// builder may itself create from this or any other factory; a creator replaced while it builds on another
/// thread lives until that build is done.
template <typename Base, typename... Args>
class RAVELITH_ML_EXPORT Factory
{
public:
    using CreatorType = detail::Creator<Base, Args...>;
    template <typename X>
    using BuilderFunc = typename detail::CreatorImpl<X, Base, Args...>::BuilderFunc;

    Factory() = default;
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    virtual ~Factory() = default;

    /// Creates the type registered under the name, handing the arguments to its creator unchanged.
    /// An unknown name logs "<name> is not a registered type." (the reason of a CreationFailure) and gives null
    /// without touching the arguments.
    virtual std::unique_ptr<Base> create(const std::string& name, Args&&... args) const
    {
        if (const auto creator = find(name))
            return creator->create(std::forward<Args>(args)...);
        Log::write(Log::Error, "ML.Factory", "{} is not a registered type.", name);
        if (CreationFailure::wanted())
            CreationFailure::record(name + " is not a registered type.");
        return nullptr;
    }

    /// Every registered name, in registration order.
    virtual std::vector<std::string> availableTypes() const
    {
        std::shared_lock lock(m_mutex);
        return m_order;
    }

    virtual bool hasType(const std::string& name) const { return find(name) != nullptr; }

    /// Registers X under the name with the given builder (taken over).
    template <typename X>
    void registerType(const std::string& name, BuilderFunc<X> builder)
    {
        std::shared_ptr<const CreatorType> replaced; // destroyed after the lock is released
        std::unique_lock lock(m_mutex);
        if (!admit(name))
            return;
        if (m_verbose)
            Log::write(Log::Info, "ML.Factory", "Registering type: {}", name);
        replaced = install(name, std::make_unique<detail::CreatorImpl<X, Base, Args...>>(std::move(builder)));
    }

    /// Registers X under the name with the default builder, which constructs X from the creation arguments.
    template <typename X, typename = void>
    void registerType(const std::string& name)
    {
        std::shared_ptr<const CreatorType> replaced; // destroyed after the lock is released
        std::unique_lock lock(m_mutex);
        if (!admit(name))
            return;
        replaced = install(name, std::make_unique<detail::CreatorImpl<X, Base, Args...>>());
    }

    /// Removes the name and its creator; false when the name is not registered. A build in progress on another
    /// thread keeps its creator until it is done.
    bool unregisterType(const std::string& name)
    {
        std::shared_ptr<const CreatorType> removed; // destroyed after the lock is released
        std::unique_lock lock(m_mutex);
        auto it = m_creators.find(name);
        if (it == m_creators.end())
            return false;
        removed = std::move(it->second);
        m_creators.erase(it);
        std::erase(m_order, name);
        return true;
    }

    /// Whether each registration with a builder is logged (level 2).
    void setVerbose(bool verbose) { m_verbose = verbose; }
    /// Whether registering a name again replaces its creator (true) or is skipped (false).
    void setAllowReplacement(bool allow) { m_allowReplacement = allow; }

private:
    /// The creator registered under the name, kept alive for the caller; null for an unknown name.
    std::shared_ptr<const CreatorType> find(const std::string& name) const
    {
        std::shared_lock lock(m_mutex);
        auto it = m_creators.find(name);
        return it != m_creators.end() ? it->second : nullptr;
    }

    /// Whether a registration under the name goes ahead; logs when the name is taken. Called under the lock.
    bool admit(const std::string& name) const
    {
        if (m_creators.find(name) == m_creators.end())
            return true;
        if (!m_allowReplacement)
        {
            Log::write(Log::Warning, "ML.Factory", "Skipping type registration: '{}' is already registered", name);
            return false;
        }
        Log::write(Log::Warning, "ML.Factory", "Re-registration: '{}' is already registered", name);
        return true;
    }

    /// Stores the new creator under the name and hands back the one it replaces (null for a new name). The new
    /// creator is made before the old one goes, so that a failure never leaves an entry without a creator.
    /// Called under the lock.
    std::shared_ptr<const CreatorType> install(const std::string& name, std::unique_ptr<CreatorType> creator)
    {
        auto it = m_creators.find(name);
        if (it != m_creators.end())
            return std::exchange(it->second, std::move(creator));
        std::string orderedName = name;
        m_order.reserve(m_order.size() + 1);
        m_creators.emplace(name, std::move(creator));
        m_order.push_back(std::move(orderedName));
        return nullptr;
    }

    /// Guards the creators and the order; creators are shared only so that a build in progress outlives a
    /// replacement of its creator. The factory is their one owner otherwise.
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const CreatorType>> m_creators;
    std::vector<std::string> m_order; ///< registered names in registration order
    std::atomic<bool> m_allowReplacement = false;
    std::atomic<bool> m_verbose = false;
};

} // namespace Ravelith::ML
