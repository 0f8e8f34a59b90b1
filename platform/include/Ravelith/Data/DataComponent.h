#pragma once

#include <Ravelith/Core/Configurable.h>

#include <concepts>
#include <memory>
#include <string>
#include <typeinfo>

namespace Ravelith {

class Data;

/// A record that travels with a data object in its DataComponentList. A component is configurable: its
/// state can be written to and read from Properties, which is how it is saved and recreated by id through
/// the DataComponentFactory.
class DataComponentBase : public Configurable
{
public:
    DataComponentBase() = default;
    DataComponentBase(const DataComponentBase&) = default;
    DataComponentBase& operator=(const DataComponentBase&) = default;
    ~DataComponentBase() override;

    /// The id under which the component is registered with the DataComponentFactory.
    virtual std::string id() const = 0;
    virtual std::unique_ptr<DataComponentBase> clone() const = 0;
    /// Takes over the state of the other component; false when it cannot (another type).
    virtual bool assign(const DataComponentBase& other) = 0;
    virtual bool equals(const DataComponentBase& other) const = 0;

    /// Whether the configurations of both components are the same.
    bool sameConfiguration(const DataComponentBase& other) const;
    /// Whether this component writes nothing into a configuration.
    bool hasEmptyConfiguration() const;
};

/// Implements clone, assign and equals for a component class T (CRTP).
///
/// clone copy-constructs a T, assign copy-assigns from another T (false for any other type). equals
/// compares with T's operator== when T has one (false for another type); otherwise two components are
/// equal when their configurations are; a component whose configuration is empty carries no state and
/// equals any component.
template <typename T>
class DataComponent : public DataComponentBase
{
public:
    std::unique_ptr<DataComponentBase> clone() const override
    {
        return std::make_unique<T>(static_cast<const T&>(*this));
    }

    bool assign(const DataComponentBase& other) override
    {
        if (&other == this)
            return true;
        const T* source = dynamic_cast<const T*>(&other);
        if (!source)
            return false;
        static_cast<T&>(*this) = *source;
        return true;
    }

    bool equals(const DataComponentBase& other) const override
    {
        if constexpr (requires(const T& a, const T& b) {
                          {
                              a == b
                              } -> std::convertible_to<bool>;
                      })
        {
            const T* o = dynamic_cast<const T*>(&other);
            return o && static_cast<const T&>(*this) == *o;
        }
        else
        {
            if (typeid(*this) == typeid(other))
                return sameConfiguration(other);
            return hasEmptyConfiguration();
        }
    }
};

/// Marks components that are stored with their data object when it is saved.
class PersistentDataComponent
{
public:
    virtual ~PersistentDataComponent();
};

/// Components that want to know the data object whose list holds them. The list tells them when they
/// join it and when the list changes owner.
class DataComponentWithParentInterface
{
public:
    DataComponentWithParentInterface() = default;
    /// A copy belongs to no data object until a list takes it; assignment keeps the own parent.
    DataComponentWithParentInterface(const DataComponentWithParentInterface&) {}
    DataComponentWithParentInterface& operator=(const DataComponentWithParentInterface&) { return *this; }
    virtual ~DataComponentWithParentInterface();
    virtual void setParent(Data* parent) { m_parent = parent; }
    Data* parent() const { return m_parent; }

protected:
    Data* m_parent = nullptr;
};

/// Base of components that are only caches (a histogram, say): they have no id, are never saved and
/// assigning to them does nothing.
class TemporaryDataComponent : public DataComponentBase
{
public:
    std::string id() const override { return {}; }
    bool assign(const DataComponentBase&) override { return true; }
    bool equals(const DataComponentBase& other) const override { return &other == this; }
};

} // namespace Ravelith
