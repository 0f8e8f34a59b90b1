#pragma once

#include <RavelithML/factory/Export.h>

#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Owns items of one kind under unique names and lends them out as plain pointers.
///
/// A name is bound once: registering it again is refused (the new item is destroyed). Removing a name
/// destroys its item at once, so borrowed pointers live only as long as their entry. Names are listed in
/// registration order. Every member may be called from any thread while others run; items are made and
/// destroyed outside the lock, so their constructors and destructors may use the registry.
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
        {
            std::unique_lock lock(m_mutex);
            if (!hasItemLocked(name))
            {
                insert(name, std::move(item));
                return true;
            }
        }
        Log::write(Log::Error, "ML.Registry", "Item '{}' already registered", name);
        return false;
    }

    /// The item registered under the name; when there is none, the item that make() returns (a
    /// std::unique_ptr<T>) is registered under it first. Concurrent calls for a new name register one item, and
    /// every caller gets that one; make() may run for the others too, their items are then destroyed unused.
    template <typename Make>
    T* getOrRegisterItem(const std::string& name, Make&& make)
    {
        {
            std::shared_lock lock(m_mutex);
            if (auto it = m_items.find(name); it != m_items.end())
                return it->second.get();
        }
        std::unique_ptr<T> made = make(); // destroyed after the lock is released when another thread was first
        std::unique_lock lock(m_mutex);
        if (auto it = m_items.find(name); it != m_items.end())
            return it->second.get();
        T* item = made.get();
        insert(name, std::move(made));
        return item;
    }

    bool hasItem(const std::string& name) const
    {
        std::shared_lock lock(m_mutex);
        return hasItemLocked(name);
    }

    /// The item registered under the name (null for a null item), or null with a logged error.
    T* getItem(const std::string& name) { return lookup(name); }
    const T* getItem(const std::string& name) const { return lookup(name); }

    /// A copy of the item registered under the name, made under the lock, so that a concurrent removal cannot pull
    /// it away mid-copy; no value for a null item, and no value with a logged error for a name not registered.
    std::optional<T> copyOfItem(const std::string& name) const requires std::copy_constructible<T>
    {
        {
            std::shared_lock lock(m_mutex);
            auto it = m_items.find(name);
            if (it != m_items.end())
                return it->second ? std::optional<T>(*it->second) : std::nullopt;
        }
        logMissing(name);
        return std::nullopt;
    }

    /// Destroys the item registered under the name.
    void unregisterItem(const std::string& name)
    {
        // Taken out under the lock, destroyed after it: the item's destructor sees a consistent registry.
        std::shared_ptr<T> item;
        {
            std::unique_lock lock(m_mutex);
            auto it = m_items.find(name);
            if (it != m_items.end())
            {
                m_order.erase(std::find(m_order.begin(), m_order.end(), name));
                item = std::move(it->second);
                m_items.erase(it);
                return;
            }
        }
        Log::write(Log::Debug, "ML.Registry", "Item '{}' not registered", name);
    }

    /// Destroys every item.
    void unregisterAllItems()
    {
        std::unordered_map<std::string, std::shared_ptr<T>> items;
        std::unique_lock lock(m_mutex);
        items = std::exchange(m_items, {});
        m_order.clear();
    }

    /// Every registered name, in registration order.
    std::vector<std::string> availableItems() const
    {
        std::shared_lock lock(m_mutex);
        return m_order;
    }

    /// A snapshot of every name with its borrowed item; later changes of the registry do not show in it.
    std::unordered_map<std::string, T*> getAllItems()
    {
        std::shared_lock lock(m_mutex);
        std::unordered_map<std::string, T*> all;
        for (const auto& [name, item] : m_items)
            all.emplace(name, item.get());
        return all;
    }
    std::unordered_map<std::string, const T*> getAllItems() const
    {
        std::shared_lock lock(m_mutex);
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
        std::shared_lock lock(m_mutex);
        std::vector<std::pair<std::string, U*>> all;
        all.reserve(m_order.size());
        for (const auto& name : m_order)
            all.emplace_back(name, m_items.find(name)->second.get());
        return all;
    }

    T* lookup(const std::string& name) const
    {
        {
            std::shared_lock lock(m_mutex);
            auto it = m_items.find(name);
            if (it != m_items.end())
                return it->second.get();
        }
        logMissing(name);
        return nullptr;
    }

    static void logMissing(const std::string& name)
    {
        Log::write(Log::Error, "ML.Registry", "{} is not a registered item.", name);
    }

    bool hasItemLocked(const std::string& name) const { return m_items.find(name) != m_items.end(); }

    /// Adds an entry for a name that is not registered. Called under the lock.
    void insert(const std::string& name, std::unique_ptr<T> item)
    {
        std::string orderedName = name;
        m_order.reserve(m_order.size() + 1);
        m_items.emplace(name, std::shared_ptr<T>(std::move(item)));
        m_order.push_back(std::move(orderedName));
    }

    mutable std::shared_mutex m_mutex; ///< guards the items and the order, not the items' own state
    std::unordered_map<std::string, std::shared_ptr<T>> m_items;
    std::vector<std::string> m_order; ///< registered names in registration order
};

} // namespace Ravelith::ML
