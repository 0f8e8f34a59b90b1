#pragma once

#include <RavelithML/factory/Export.h>

#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Owns items of one kind under unique names and lends them out as plain pointers.
///
/// A name is bound once: registering it again is refused (the new item is destroyed). Removing a name
/// destroys its item at once, so borrowed pointers live only as long as their entry. Names are listed in
/// registration order. No member takes a lock: registrations and removals must not overlap other calls.
template <typename T>
class RAVELITH_ML_EXPORT Registry
{
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    /// Stores the item under the name; false (and the item destroyed) when the name is already taken.
    /// A null item is stored like any other.
    bool registerItem(const std::string& name, std::unique_ptr<T> item)
    {
        if (hasItem(name))
        {
            Log::writeLazy(Log::Error, "ML.Registry", [&] { return "Item '" + name + "' already registered"; });
            return false;
        }
        std::string orderedName = name;
        m_order.reserve(m_order.size() + 1);
        m_items.emplace(name, std::shared_ptr<T>(std::move(item)));
        m_order.push_back(std::move(orderedName));
        return true;
    }

    bool hasItem(const std::string& name) const { return m_items.find(name) != m_items.end(); }

    /// The item registered under the name (null for a null item), or null with a logged error.
    T* getItem(const std::string& name) { return lookup(name); }
    const T* getItem(const std::string& name) const { return lookup(name); }

    /// Destroys the item registered under the name.
    void unregisterItem(const std::string& name)
    {
        auto it = m_items.find(name);
        if (it == m_items.end())
        {
            Log::writeLazy(Log::Debug, "ML.Registry", [&] { return "Item '" + name + "' not registered"; });
            return;
        }
        m_order.erase(std::find(m_order.begin(), m_order.end(), name));
        // Take the item out before destroying it, so that its destructor sees a consistent registry.
        std::shared_ptr<T> item = std::move(it->second);
        m_items.erase(it);
    }

    /// Destroys every item.
    void unregisterAllItems()
    {
        auto items = std::exchange(m_items, {});
        m_order.clear();
    }

    /// Every registered name, in registration order.
    std::vector<std::string> availableItems() const { return m_order; }

    /// A snapshot of every name with its borrowed item; later changes of the registry do not show in it.
    std::unordered_map<std::string, T*> getAllItems()
    {
        std::unordered_map<std::string, T*> all;
        for (const auto& [name, item] : m_items)
            all.emplace(name, item.get());
        return all;
    }
    std::unordered_map<std::string, const T*> getAllItems() const
    {
        std::unordered_map<std::string, const T*> all;
        for (const auto& [name, item] : m_items)
            all.emplace(name, item.get());
        return all;
    }

    /// A snapshot of every name with its borrowed item, in registration order.
    std::vector<std::pair<std::string, T*>> getAllItemsInOrder() { return inOrder<T>(); }
    std::vector<std::pair<std::string, const T*>> getAllItemsInOrder() const { return inOrder<const T>(); }

private:
    template <typename U>
    std::vector<std::pair<std::string, U*>> inOrder() const
    {
        std::vector<std::pair<std::string, U*>> all;
        all.reserve(m_order.size());
        for (const auto& name : m_order)
            all.emplace_back(name, m_items.find(name)->second.get());
        return all;
    }

    T* lookup(const std::string& name) const
    {
        auto it = m_items.find(name);
        if (it != m_items.end())
            return it->second.get();
        Log::writeLazy(Log::Error, "ML.Registry", [&] { return name + " is not a registered item."; });
        return nullptr;
    }

    std::unordered_map<std::string, std::shared_ptr<T>> m_items;
    std::vector<std::string> m_order; ///< registered names in registration order
};

} // namespace Ravelith::ML
