#pragma once

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Signal.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Ravelith {

/// The shape of the values that a setting takes, which a value read from a text (a YAML file, a command line) must
/// have: its form there (PropertiesDetail::ValueForm) and whether it was a block of keys.
enum class ValueShape
{
    One,    ///< one value: a number, a word, a switch
    Text,   ///< one text; a flat list of numbers is the text of its numbers, as the YAML rule stores it
    List,   ///< a flat list of values (or one value standing for the list)
    Lists,  ///< a list that may hold lists (a matrix, a list of points)
    Block,  ///< a block of keys ("key: value" a line below the key, or {key: value} on its line)
    Blocks, ///< blocks under the key, whatever they hold (a list of steps, one block each)
};

namespace ParameterDetail {
/// Why the value of the key has a shape that a setting taking `taken` (said as `what`: "a list of words") does not
/// take: "Parameter '<key>' takes <what>, not a block" where the tree holds the key as a block of keys (a sub-block
/// and no value), "..., not a list" for a list where one value is read (a list of words where one text is),
/// "..., not a list that holds lists" for such a list where a flat list is read; where a block is read, "..., not
/// one value", "..., not a list", and for a block of keys also "..., not a list" for one written one key a line
/// after dashes (which reads as a list of blocks). Empty when the key is absent or its value has a shape that the
/// setting takes. `[]` and `{}` (an empty flow list, an empty block) are one empty value, which every shape but One
/// and Text takes: an empty list, a block of no keys, a list of no steps.
std::string wrongShapeMessage(const Properties& properties, const std::string& key, ValueShape taken,
                              std::string_view what);
} // namespace ParameterDetail

/// When the value of a setting takes effect, as the object that reads the setting declares it beside the setting (a
/// parameter's addEffect, or a key that the object reads by its own code): the words that say when, which `keys` shows
/// beside the key ("used only with keep_background: true"), and the test, made once the object is configured, of a
/// value given under the key: why it has no effect in the object's state, with what would apply it where something
/// would, or nothing where it takes effect. A declaration whose warning keeps a text of its own gives that whole text
/// instead of the reason (`ownText`).
struct SettingEffect
{
    std::string when;
    /// The block that gives the setting and the key it gives it under (a deprecated name, as the case may be).
    std::function<std::string(const Properties& block, const std::string& key)> withoutEffect;
    bool ownText = false;
    /// Whether the setting takes effect in no state of the object: `keys` then shows it as a comment, not as a key to
    /// give.
    bool never = false;
};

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
    /// Whether configure() reads the deprecated names before the name (a subclass that does says so); by default it
    /// reads the name first, as Parameter does.
    bool readsDeprecatedNamesFirst() const { return m_deprecatedNamesFirst; }
    void setReadsDeprecatedNamesFirst(bool first = true) { m_deprecatedNamesFirst = first; }
    /// The name and the deprecated names, in the order that configure() reads them.
    std::vector<std::string> keysInReadOrder() const;

    /// Whether the value takes only finite numbers: then a text that reads as NaN or an infinity (in any of its
    /// numbers) does not read, as a text that does not convert. Off by default; for settings that cannot use them
    /// (a spacing, a noise amplitude, a probability), not for those where an infinity means something (a bound).
    bool finiteOnly() const { return m_finiteOnly; }
    void setFiniteOnly(bool finiteOnly = true) { m_finiteOnly = finiteOnly; }

    /// Whether the value takes infinities but not NaN: a text that reads as NaN (in any of its numbers) does not
    /// read. Off by default; for a bound or a threshold, where an infinity is a bound that every number meets and NaN
    /// none at all.
    bool refusesNaN() const { return m_refusesNaN; }
    void setRefusesNaN(bool refusesNaN = true) { m_refusesNaN = refusesNaN; }

    /// The number that every number of the value must be above, when there is one (a spacing, a count): a text that
    /// holds a number at or below it does not read. None by default.
    const std::optional<double>& onlyAbove() const { return m_onlyAbove; }
    void setOnlyAbove(std::optional<double> bound) { m_onlyAbove = bound; }

    /// Declares when the value takes effect (SettingEffect); several declarations are tested in the order added. A
    /// copy of the parameter, or one assigned from it, takes none over: they test the state of the object that
    /// declared them.
    void addEffect(SettingEffect effect) { m_effects.push_back(std::move(effect)); }
    const std::vector<SettingEffect>& effects() const { return m_effects; }
    /// The key under which the block gives the setting: its name, else the first of its deprecated names that the
    /// block holds. A setting whose value by default is none (an optional value) is given, under its name, also when
    /// it holds a value, whatever the block (which may be null) holds. Nothing when the setting is not given.
    std::optional<std::string> keyGiven(const Properties* block) const;
    /// The key whose value configure() takes where the block gives the setting under several of its keys: the first
    /// that it holds in the order of keysInReadOrder. Else as keyGiven.
    std::optional<std::string> keyRead(const Properties* block) const;
    /// Whether the value is an optional one that holds a value.
    virtual bool holdsOptionalValue() const { return false; }

    /// For a value of the key that the parameter refuses for the size of a number, what numbers it takes: a number
    /// that its type cannot hold ("numbers from -3.40282e+38 to 3.40282e+38"), or one at or below the number of
    /// onlyAbove ("numbers above 0"). Empty when the value is no such text (it fits, holds a word, or is absent).
    virtual std::string outOfRange(const Properties& properties, const std::string& key) const = 0;
    /// The count of numbers of a value that is a fixed-size vector (3 for a 3-vector); 0 for any other kind of value.
    virtual int fixedSize() const = 0;
    /// The shape of the values the parameter takes, and how a message says what it takes ("one number", "3
    /// numbers", "a list of words").
    virtual ValueShape shape() const = 0;
    virtual std::string valueDescription() const = 0;
    /// The reason why the value of the key has a shape that the parameter does not take (a block of keys, a list
    /// where it reads one value, a list of lists where it reads a flat list), as ParameterDetail::wrongShapeMessage
    /// gives it; empty when it has one that the parameter takes. configure() refuses such a value.
    std::string wrongShape(const Properties& properties, const std::string& key) const;

    Configurable* parent() const { return m_parent; }

    /// Reads the value from the tree (the name first, then the deprecated names). Returns false when a key is
    /// present but its text does not convert or holds a number that the parameter refuses (see finiteOnly,
    /// refusesNaN and onlyAbove); an absent key changes nothing and returns true.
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
    /// The text of outOfRange for the number of onlyAbove: "numbers above 0", or "whole numbers above 0".
    std::string aboveText(bool wholeNumbers) const;

private:
    friend class Configurable;
    std::string m_name;
    std::string m_label;
    int m_type = PropertiesDetail::None;
    std::map<std::string, std::string> m_attributes;
    std::vector<std::string> m_deprecatedNames;
    bool m_deprecatedNamesFirst = false;
    bool m_finiteOnly = false;
    bool m_refusesNaN = false;
    std::optional<double> m_onlyAbove;
    std::vector<SettingEffect> m_effects;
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

/// The number type of the values of the type (alone, in a matrix, a list or an optional); void for a value that
/// holds none (a text, a switch, an enumeration).
template <typename T>
auto numberTypeOf()
{
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_enum_v<T>)
        return std::type_identity<void>{};
    else if constexpr (std::is_arithmetic_v<T>)
        return std::type_identity<T>{};
    else if constexpr (requires { typename T::Scalar; })
        return std::type_identity<typename T::Scalar>{};
    else if constexpr (requires { typename T::value_type; })
        return numberTypeOf<typename T::value_type>();
    else
        return std::type_identity<void>{};
}
template <typename T>
using NumberType = typename decltype(numberTypeOf<T>())::type;

/// The shape of the values of the type: one value, a list of single values (a vector), or a list of lists.
template <typename T>
constexpr ValueShape shapeOf()
{
    if constexpr (PropertiesDetail::IsOptional<T>::value)
        return shapeOf<typename T::value_type>();
    else if constexpr (std::is_same_v<T, std::string>)
        return ValueShape::Text;
    else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
        return ValueShape::One;
    else if constexpr (requires {
                           T::RowsAtCompileTime;
                           T::ColsAtCompileTime;
                       })
        return T::ColsAtCompileTime == 1 ? ValueShape::List : ValueShape::Lists;
    else if constexpr (requires { typename T::value_type; })
    {
        constexpr ValueShape element = shapeOf<typename T::value_type>();
        return element == ValueShape::One || element == ValueShape::Text ? ValueShape::List : ValueShape::Lists;
    }
    else
        return ValueShape::One;
}

/// What values of the type are, as a message says it: "one number", "one text", "one word", "true or false", "3
/// numbers", "a list of numbers", "a list of words", "rows of numbers", "a list of lists of 3 numbers".
template <typename T>
std::string describeValues()
{
    if constexpr (PropertiesDetail::IsOptional<T>::value)
        return describeValues<typename T::value_type>();
    else if constexpr (std::is_same_v<T, bool>)
        return "true or false";
    else if constexpr (std::is_same_v<T, std::string>)
        return "one text";
    else if constexpr (std::is_enum_v<T>)
        return "one word";
    else if constexpr (std::is_arithmetic_v<T>)
        return std::is_integral_v<T> ? "one whole number" : "one number";
    else if constexpr (requires {
                           T::RowsAtCompileTime;
                           T::ColsAtCompileTime;
                       })
    {
        if constexpr (T::ColsAtCompileTime == 1 && T::RowsAtCompileTime > 0)
            return std::to_string(int(T::RowsAtCompileTime)) + " numbers";
        else if constexpr (T::ColsAtCompileTime == 1)
            return "a list of numbers";
        else
            return "rows of numbers";
    }
    else if constexpr (requires { typename T::value_type; })
    {
        using Element = typename T::value_type;
        if constexpr (std::is_same_v<Element, std::string>)
            return "a list of words";
        else if constexpr (shapeOf<Element>() == ValueShape::One)
            return "a list of numbers";
        else
            return "a list of lists of " + describeValues<Element>();
    }
    else
        return "one value";
}

/// Whether every number that the value holds meets the test (true for values that hold none).
template <typename T, typename Test>
bool everyNumber(const T& value, const Test& test)
{
    if constexpr (std::is_void_v<NumberType<T>>)
        return true;
    else if constexpr (std::is_arithmetic_v<T>)
        return test(value);
    else if constexpr (requires { typename T::Scalar; })
    {
        for (decltype(value.size()) i = 0; i < value.size(); ++i)
            if (!test(value.data()[i]))
                return false;
        return true;
    }
    else if constexpr (requires {
                           value.has_value();
                           *value;
                       })
        return !value.has_value() || everyNumber(*value, test);
    else
    {
        for (const auto& element : value)
            if (!everyNumber(element, test))
                return false;
        return true;
    }
}

/// Whether every number the value holds is finite (true for values that hold no floating-point number).
template <typename T>
bool allFinite(const T& value)
{
    if constexpr (!holdsFloatingPoint<T>())
        return true;
    else
        return everyNumber(value, [](auto x) { return std::isfinite(x); });
}

/// Whether the value holds no NaN.
template <typename T>
bool noNaN(const T& value)
{
    if constexpr (!holdsFloatingPoint<T>())
        return true;
    else
        return everyNumber(value, [](auto x) { return !std::isnan(x); });
}

/// Whether no number of the value is at or below the bound (NaN is neither).
template <typename T>
bool allAbove(const T& value, double bound)
{
    return everyNumber(value, [bound](auto x) { return !(static_cast<double>(x) <= bound); });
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
    bool holdsOptionalValue() const override
    {
        if constexpr (PropertiesDetail::IsOptional<T>::value)
            return m_value.has_value();
        else
            return false;
    }
    void resetToDefault() override
    {
        if (m_default)
            setValue(*m_default);
    }

    bool configure(const Properties* properties) override
    {
        if (!properties)
            return true;
        // A value of a shape that the parameter does not take (a block of keys, a list where one value is read) is
        // refused as a text that does not convert would be; a block is not taken for an absent key.
        if (!wrongShape(*properties, name()).empty())
            return false;
        // A key that is missing or does not read as the value's type hands over to the deprecated names.
        const bool present = properties->contains(name());
        if (present && read(*properties, name()))
            return true;
        for (const auto& old : deprecatedNames())
        {
            if (!wrongShape(*properties, old).empty())
                return false;
            if (properties->contains(old) && read(*properties, old))
            {
                Log::write(Log::Warning, "Core.Parameter",
                           "Using deprecated parameter name '{}'. Please use: '{}' instead.", old, name());
                return true;
            }
        }
        return !present;
    }

    /// Whether the value holds only numbers that the parameter takes (see finiteOnly, refusesNaN and onlyAbove).
    bool takes(const T& value) const
    {
        if (finiteOnly() && !ParameterDetail::allFinite(value))
            return false;
        if (refusesNaN() && !ParameterDetail::noNaN(value))
            return false;
        return !onlyAbove() || ParameterDetail::allAbove(value, *onlyAbove());
    }

    ValueShape shape() const override { return ParameterDetail::shapeOf<T>(); }
    std::string valueDescription() const override
    {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>)
            if (type() == PropertiesDetail::FilePath)
                return "one path";
        return ParameterDetail::describeValues<T>();
    }

    int fixedSize() const override
    {
        if constexpr (requires {
                          T::RowsAtCompileTime;
                          T::ColsAtCompileTime;
                      })
            return T::ColsAtCompileTime == 1 && T::RowsAtCompileTime > 0 ? int(T::RowsAtCompileTime) : 0;
        else
            return 0;
    }

    std::string outOfRange(const Properties& properties, const std::string& key) const override
    {
        using Number = ParameterDetail::NumberType<T>;
        if constexpr (std::is_void_v<Number>)
            return {};
        else
        {
            const std::optional<std::string> text = properties.paramText(key);
            if (!text)
                return {};
            if (std::optional<std::string> range = PropertiesDetail::numbersOutsideType<Number>(*text))
                return *range;
            std::vector<double> numbers;
            if (onlyAbove() && properties.param(key, numbers) && !ParameterDetail::allAbove(numbers, *onlyAbove()))
                return aboveText(std::is_integral_v<Number>);
            return {};
        }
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
        if (!properties.param(key, value) || !takes(value))
            return false;
        setValue(value);
        return true;
    }

    T m_value;
    std::optional<T> m_default;
};

} // namespace Ravelith
