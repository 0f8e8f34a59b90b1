#pragma once

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Data/DataComponent.h>

#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Ravelith {

class Data;

/// The ordered, owning list of the data components of one data object.
///
/// Lookups by type compare the exact dynamic type: a subclass of T is not a T here. Every change that adds
/// or removes components emits signalChanged once.
class DataComponentList
{
public:
    using Container = std::vector<std::unique_ptr<DataComponentBase>>;

    explicit DataComponentList(Data* owner = nullptr);
    /// Holds clones of the other list's components; the owner is not copied.
    DataComponentList(const DataComponentList& other);
    /// Replaces the components by clones of the other's; the owner stays.
    DataComponentList& operator=(const DataComponentList& other);
    ~DataComponentList();

    Data* owner() const { return m_owner; }
    /// Sets the owner and tells every component with a parent interface.
    void setOwner(Data* owner);

    size_t size() const { return m_components.size(); }
    bool empty() const { return m_components.empty(); }
    DataComponentBase* at(size_t index) const
    {
        return index < m_components.size() ? m_components[index].get() : nullptr;
    }
    Container::const_iterator begin() const { return m_components.begin(); }
    Container::const_iterator end() const { return m_components.end(); }

    /// Adds a component. When the list already holds one of the same dynamic type (for types whose name
    /// contains "PyDataComponent": one with the same id), that one takes over the new one's state through
    /// assign, the new one is dropped, nothing is emitted and the existing one is returned. Otherwise the
    /// component gets the owner as parent (when it has the parent interface), is appended and the change
    /// signal is emitted once. A null component returns null.
    DataComponentBase* add(std::unique_ptr<DataComponentBase> component);

    template <typename T>
    T* add(std::unique_ptr<T> component)
    {
        return dynamic_cast<T*>(add(std::unique_ptr<DataComponentBase>(std::move(component))));
    }

    /// Adds clones of all components of the other list, each by the rule of add().
    void add(const DataComponentList& other);
    /// Makes this list hold clones of the other's components, in order; emits once.
    void assign(const DataComponentList& other);

    /// The first component whose dynamic type is exactly T, or null.
    template <typename T>
    T* get() const
    {
        for (const auto& c : m_components)
            if (const DataComponentBase& component = *c; typeid(component) == typeid(T))
                return static_cast<T*>(c.get());
        return nullptr;
    }

    /// Every component whose dynamic type is exactly T, in order.
    template <typename T>
    std::vector<T*> getAll() const
    {
        std::vector<T*> result;
        for (const auto& c : m_components)
            if (const DataComponentBase& component = *c; typeid(component) == typeid(T))
                result.push_back(static_cast<T*>(c.get()));
        return result;
    }

    /// The first component of type exactly T; when there is none, one constructed from the arguments is added.
    template <typename T, typename... Args>
    T& getOrCreate(Args&&... args)
    {
        if (T* existing = get<T>())
            return *existing;
        return *add(std::make_unique<T>(std::forward<Args>(args)...));
    }

    /// The first component with this id, or null.
    DataComponentBase* getById(const std::string& id) const;

    /// Removes and destroys this component; emits when it was in the list.
    bool remove(const DataComponentBase* component);
    /// Removes the first component of type exactly T; emits when one was removed.
    template <typename T>
    bool remove()
    {
        return remove(get<T>());
    }
    /// Removes the component from the list and hands it to the caller; emits when it was in the list.
    std::unique_ptr<DataComponentBase> take(const DataComponentBase* component);
    /// Removes every component; emits when the list was not empty.
    void clear();

    /// Exchanges the components (not the owners) and re-parents both sides. Emits nothing.
    void swap(DataComponentList& other);

    /// Emitted after components were added or removed.
    Signal<> signalChanged;

private:
    void adopt(DataComponentBase* component);

    Data* m_owner = nullptr;
    Container m_components;
};

} // namespace Ravelith
