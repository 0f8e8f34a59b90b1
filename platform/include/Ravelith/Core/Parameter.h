#pragma once

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Signal.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Ravelith {

/// A named, typed value of a Configurable with a label, a type code, attributes and deprecated names.
/// A parameter given a parent registers itself there and unregisters when destroyed.
class ParameterBase
{
public:
    ParameterBase(std::string name, Configurable* parent);
    ParameterBase(const ParameterBase& other);
    ParameterBase& operator=(const ParameterBase& other);
    virtual ~ParameterBase();

    const std::string& name() const { return m_name; }
    const std::string& label() const { return m_label; }
    void setLabel(std::string label) { m_label = std::move(label); }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

    const std::map<std::string, std::string>& attributes() const { return m_attributes; }
    void setAttribute(const std::string& name, const std::string& value) { m_attributes[name] = value; }
    void removeAttribute(const std::string& name) { m_attributes.erase(name); }

    /// Older keys still accepted when reading, tried in the order added after the name itself.
    void addDeprecatedName(const std::string& name);
    const std::vector<std::string>& deprecatedNames() const { return m_deprecatedNames; }

    /// Whether the value takes only finite numbers: then a text that reads as NaN or an infinity (in any of its
    /// numbers) does not read, as a text that does not convert. Off by default; for settings that cannot use them
    /// (a spacing, a noise amplitude, a probability), not for those where an infinity means something (a bound).
    bool finiteOnly() const { return m_finiteOnly; }
    void setFiniteOnly(bool finiteOnly = true) { m_finiteOnly = finiteOnly; }

    Configurable* parent() const { return m_parent; }

    /// Reads the value from the tree (the name first, then the deprecated names). Returns false when a key is
    /// present but its text does not convert (or, for a parameter of finite numbers, holds one that is not); an
    /// absent key changes nothing and returns true.
    virtual bool configure(const Properties* properties) = 0;
    /// Writes the value (with the default when there is one), the type code, the attributes and every
    /// deprecated name as an attribute "deprecatedName".
    virtual void configuration(Properties* properties) const = 0;
    virtual bool hasDefault() const = 0;
    virtual void resetToDefault() = 0;

    /// Fires when the value really changes.
    SignalImpl<false> signalChanged;

protected:
    void writeMetadata(Properties* properties) const;

private:
    friend class Configurable;
    std::string m_name;
    std::string m_label;
    int m_type = PropertiesDetail::None;
    std::map<std::string, std::string> m_attributes;
    std::vector<std::string> m_deprecatedNames;
    bool m_finiteOnly = false;
    Configurable* m_parent = nullptr;
};

namespace ParameterDetail {
/// Equality for change detection: NaN always differs, 0.0 equals -0.0, vectors compare element by element.
template <typename T>
bool sameValue(const T& a, const T& b)
{
    if constexpr (std::is_floating_point_v<T>)
        return !std::isnan(a) && !std::isnan(b) && a == b;
    else if constexpr (requires {
                           a.size();
                           a[0];
                       } &&
                       !std::is_same_v<T, std::string>)
    {
        if (a.size() != b.size())
            return false;
        for (decltype(a.size()) i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    }
    else if constexpr (requires {
                           a.has_value();
                           *a;
                       })
    {
        if (a.has_value() != b.has_value())
            return false;
        return !a.has_value() || sameValue(*a, *b);
    }
    else
        return a == b;
}

/// Whether values of the type hold floating-point numbers (alone, in a matrix, a list or an optional).
template <typename T>
constexpr bool holdsFloatingPoint()
{
    if constexpr (std::is_floating_point_v<T>)
        return true;
    else if constexpr (std::is_same_v<T, std::string>)
        return false;
    else if constexpr (requires { typename T::Scalar; })
        return std::is_floating_point_v<typename T::Scalar>;
    else if constexpr (requires { typename T::value_type; })
        return holdsFloatingPoint<typename T::value_type>();
    else
        return false;
}

/// Whether every number the value holds is finite (true for values that hold no floating-point number).
template <typename T>
bool allFinite(const T& value)
{
    if constexpr (!holdsFloatingPoint<T>())
        return true;
    else if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(value);
    else if constexpr (requires { typename T::Scalar; })
        return value.allFinite();
    else if constexpr (requires {
                           value.has_value();
                           *value;
                       })
        return !value.has_value() || allFinite(*value);
    else
    {
        for (const auto& element : value)
            if (!allFinite(element))
                return false;
        return true;
    }
}
} // namespace ParameterDetail

template <typename T>
class Parameter : public ParameterBase
{
public:
    Parameter(std::string name, T value, Configurable* parent = nullptr)
        : ParameterBase(std::move(name), parent)
        , m_value(std::move(value))
    {
    }
    Parameter(std::string name, T value, T defaultValue, Configurable* parent)
        : ParameterBase(std::move(name), parent)
        , m_value(std::move(value))
        , m_default(std::move(defaultValue))
    {
    }

    Parameter(const Parameter&) = default;
    Parameter& operator=(const Parameter& other)
    {
        ParameterBase::operator=(other);
        m_default = other.m_default;
        setValue(other.m_value);
        return *this;
    }

    const T& value() const { return m_value; }
    operator const T&() const { return m_value; }
    const T* operator->() const { return &m_value; }

    /// Sets the value; the change signal fires only when it differs.
    void setValue(const T& value)
    {
        if (ParameterDetail::sameValue(m_value, value))
            return;
        m_value = value;
        signalChanged.emitSignal();
    }
    Parameter& operator=(const T& value)
    {
        setValue(value);
        return *this;
    }

    const std::optional<T>& defaultValue() const { return m_default; }
    void setDefault(const T& value) { m_default = value; }
    void clearDefault() { m_default.reset(); }
    bool hasDefault() const override { return m_default.has_value(); }
    void resetToDefault() override
    {
        if (m_default)
            setValue(*m_default);
    }

    bool configure(const Properties* properties) override
    {
        if (!properties)
            return true;
        // A key that is missing or does not read as the value's type hands over to the deprecated names.
        const bool present = properties->contains(name());
        if (present && read(*properties, name()))
            return true;
        for (const auto& old : deprecatedNames())
        {
            if (properties->contains(old) && read(*properties, old))
            {
                Log::write(Log::Warning, "Core.Parameter",
                           "Using deprecated parameter name '{}'. Please use: '{}' instead.", old, name());
                return true;
            }
        }
        return !present;
    }

    void configuration(Properties* properties) const override
    {
        if (!properties)
            return;
        if (m_default)
            properties->setParam(name(), m_value, *m_default);
        else
            properties->setParam(name(), m_value);
        writeMetadata(properties);
    }

private:
    bool read(const Properties& properties, const std::string& key)
    {
        T value = m_value;
        if (!properties.param(key, value))
            return false;
        if constexpr (ParameterDetail::holdsFloatingPoint<T>())
            if (finiteOnly() && !ParameterDetail::allFinite(value))
                return false;
        setValue(value);
        return true;
    }

    T m_value;
    std::optional<T> m_default;
};

} // namespace Ravelith
