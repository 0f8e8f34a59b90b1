#pragma once

#include <RavelithML/factory/Creator.h>
#include <RavelithML/factory/Export.h>

#include <Ravelith/Core/Log.h>

#include <memory>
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
/// No member takes a lock: registrations must not overlap other calls; lookups may overlap each other.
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

    virtual ~Factory()
    {
        for (auto& entry : m_creators)
            delete entry.second;
    }

    /// Creates the type registered under the name, handing the arguments to its creator unchanged.
    /// An unknown name logs "<name> is not a registered type." and gives null without touching the arguments.
    virtual std::unique_ptr<Base> create(const std::string& name, Args&&... args) const
    {
        auto it = m_creators.find(name);
        if (it != m_creators.end())
            return it->second->create(std::forward<Args>(args)...);
        Log::writeLazy(Log::Error, "ML.Factory", [&] { return name + " is not a registered type."; });
        return nullptr;
    }

    /// Every registered name, in registration order.
    virtual std::vector<std::string> availableTypes() const { return m_order; }

    virtual bool hasType(const std::string& name) const { return m_creators.find(name) != m_creators.end(); }

    /// Registers X under the name with the given builder (taken over).
    template <typename X>
    void registerType(const std::string& name, BuilderFunc<X> builder)
    {
        if (!admit(name))
            return;
        if (m_verbose)
            Log::writeLazy(Log::Info, "ML.Factory", [&] { return "Registering type: " + name; });
        install(name, std::make_unique<detail::CreatorImpl<X, Base, Args...>>(std::move(builder)));
    }

    /// Registers X under the name with the default builder, which constructs X from the creation arguments.
    template <typename X, typename = void>
    void registerType(const std::string& name)
    {
        if (!admit(name))
            return;
        install(name, std::make_unique<detail::CreatorImpl<X, Base, Args...>>());
    }

    /// Whether each registration with a builder is logged (level 2).
    void setVerbose(bool verbose) { m_verbose = verbose; }
    /// Whether registering a name again replaces its creator (true) or is skipped (false).
    void setAllowReplacement(bool allow) { m_allowReplacement = allow; }

private:
    /// Whether a registration under the name goes ahead; logs when the name is taken.
    bool admit(const std::string& name) const
    {
        if (m_creators.find(name) == m_creators.end())
            return true;
        if (!m_allowReplacement)
        {
            Log::writeLazy(Log::Warning, "ML.Factory",
                           [&] { return "Skipping type registration: '" + name + "' is already registered"; });
            return false;
        }
        Log::writeLazy(Log::Warning, "ML.Factory",
                       [&] { return "Re-registration: '" + name + "' is already registered"; });
        return true;
    }

    /// Stores the new creator under the name, deleting the one it replaces. The new creator is made before
    /// the old one goes, so that a failure never leaves an entry holding a deleted creator.
    void install(const std::string& name, std::unique_ptr<CreatorType> creator)
    {
        auto it = m_creators.find(name);
        if (it != m_creators.end())
        {
            delete std::exchange(it->second, creator.release());
            return;
        }
        std::string orderedName = name;
        m_order.reserve(m_order.size() + 1);
        m_creators.emplace(name, creator.get());
        creator.release();
        m_order.push_back(std::move(orderedName));
    }

    std::unordered_map<std::string, CreatorType*> m_creators;
    std::vector<std::string> m_order; ///< registered names in registration order
    bool m_allowReplacement = false;
    bool m_verbose = false;
};

} // namespace Ravelith::ML
