#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/factory/CreationFailure.h>

#include <Ravelith/Core/Format.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/String.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Whether a parameter must be given when its owner is configured.
enum class ParamRequired : int
{
    Yes = 0,
    No = 1,
};

/// A configuration parameter of an operation, loader, sampler or configuration object.
///
/// It registers with its owner, reads its key when the owner is configured (deprecated names first, reported
/// with a warning), fails with ParamException when a present key does not parse or a required key is missing,
/// and for enumerations converts between values and words. A parameter of finite numbers only (finiteOnly) fails
/// alike for a value that reads as NaN or an infinity, one that refuses NaN (refusesNaN) for NaN, and a number that
/// its type cannot hold, or one not above its bound (onlyAbove), fails as out of range (refusalMessage names the
/// cause), and a value of a shape that it does not take (a block of keys, a list where it reads one value, a list of
/// lists where it reads a flat one) fails naming the shape it takes. A fixed-size vector reads exactly its number of
/// values; a three-component one also one value for all components. Another count does not parse, and the
/// message says which count it takes and which was given. A list that its owner needs an entry of (setNeedsOne)
/// fails when it is given without entries, and one that takes each entry once (setEachOnce) when it names one twice.
/// The owner provides `name()` (the log category is
/// "ML." followed by it) and `registerParameter(ParameterBase*)`.
template <typename T, typename Owner>
class AdvancedParameter : public Parameter<T>
{
public:
    using EnumToString = std::function<std::string(T)>;
    using StringToEnum = std::function<T(const std::string&)>;

    AdvancedParameter(const std::string& name, T value, Owner* owner = nullptr,
                      ParamRequired required = ParamRequired::No, std::string deprecatedName = {})
        : Parameter<T>(name, value)
        , m_required(required)
        , m_owner(owner)
    {
        this->setDefault(std::move(value));
        initialise(deprecatedName);
    }

    AdvancedParameter(const std::string& name, T value, Owner* owner, ParamRequired required,
                      std::string deprecatedName, EnumToString enumToString, StringToEnum stringToEnum,
                      const std::vector<std::string>& enumValues)
        : Parameter<T>(name, value)
        , m_required(required)
        , m_owner(owner)
        , m_enumToString(std::move(enumToString))
        , m_stringToEnum(std::move(stringToEnum))
        , m_enumValues(enumValues)
    {
        this->setDefault(std::move(value));
        initialise(deprecatedName);
        if (!m_enumValues.empty())
        {
            this->setType(PropertiesDetail::Choice);
            this->setAttribute("values", String::join(m_enumValues, ","));
        }
    }

    AdvancedParameter(const AdvancedParameter&) = delete;
    AdvancedParameter& operator=(const AdvancedParameter&) = delete;
    AdvancedParameter& operator=(const T& value)
    {
        this->setValue(value);
        return *this;
    }

    /// Takes over everything the other parameter holds: value (signalling a change), default, required flag,
    /// deprecated names, converters, accepted words, type and attributes. It stays registered with, and reports
    /// under, its own owner.
    void assignFrom(const AdvancedParameter& other)
    {
        if (this == &other)
            return;
        Parameter<T>::operator=(other);
        m_required = other.m_required;
        m_enumToString = other.m_enumToString;
        m_stringToEnum = other.m_stringToEnum;
        m_enumValues = other.m_enumValues;
        m_range = other.m_range;
        m_needsOne = other.m_needsOne;
        m_eachOnce = other.m_eachOnce;
    }

    /// For an owner whose own code reads the name before the deprecated names: the name given beside one is then
    /// the one read, and the deprecated one is named.
    void readNameFirst() { this->setReadsDeprecatedNamesFirst(false); }

    /// The closed range that every number of the value must lie in, for a setting that cannot use the numbers
    /// beyond it (a size or a half size, 0 and above; a fraction of an extent, from 0 to 1); `high` may be infinite.
    /// A value that holds a number outside it is refused as out of range, naming what the key takes ("Parameter
    /// 'crop_range' is out of range, it takes numbers from 0 to 1 (crop_range=0 1e10 0)"). None by default.
    void setRange(double low, double high) { m_range = {low, high}; }
    /// What a value within the range holds, as the refusal says it: "numbers from 0 to 1", "numbers 0 and above"
    /// ("whole numbers" for integers); empty without a range.
    std::string rangeText() const
    {
        if (!m_range)
            return {};
        const char* numbers = std::is_integral_v<ParameterDetail::NumberType<T>> ? "whole numbers" : "numbers";
        if (std::isinf(m_range->second))
            return fmt::format("{} {} and above", numbers, m_range->first);
        return fmt::format("{} from {} to {}", numbers, m_range->first, m_range->second);
    }
    /// The refusal of the key's value when it reads as numbers and one of them lies outside the range, for an owner
    /// that reads the key by its own code; empty otherwise (no range, no such value, or every number within it).
    std::string outsideRange(const Properties& properties, const std::string& key) const
    {
        std::vector<double> numbers;
        if (!m_range || !properties.param(key, numbers) || withinRange(numbers))
            return {};
        return outOfRangeMessage(properties, key, rangeText());
    }

    /// For a list that the owner cannot do without an entry of (the fields an engine takes), what one entry is
    /// ("field name"): a value given without entries is then refused, naming the key ("Parameter 'InputFields' takes
    /// at least one field name, not an empty list"). Empty (the default): an empty list is taken.
    void setNeedsOne(std::string entry) { m_needsOne = std::move(entry); }
    /// For a list of names that the owner takes each of once (the fields an engine's outputs go to, where a second
    /// one would take the place of the first), what one entry is ("field name"): a value that names one twice is then
    /// refused, naming the first one named again ("Parameter 'OutputFields' takes each field name once, not
    /// 'Prediction' twice"). Empty (the default): a name may be repeated.
    void setEachOnce(std::string entry) { m_eachOnce = std::move(entry); }

    ParamRequired required() const { return m_required; }
    void setRequired(ParamRequired required) { m_required = required; }
    Owner* owner() const { return m_owner; }
    const std::vector<std::string>& enumValues() const { return m_enumValues; }

    /// Reads the value; throws ParamException for a present key that does not parse or a missing required one. A
    /// word that the word reader of an enumeration refuses ends it with the reader's exception, which reaches the
    /// owner; the key, the reader's reason and the words taken are logged first (the reason of a CreationFailure).
    bool configure(const Properties* properties) override
    {
        if (!properties)
            return true;
        for (const auto& [attribute, value] : properties->paramAttributes(this->name()))
            if (attribute == "required")
                m_required = value == "false" ? ParamRequired::No : ParamRequired::Yes;

        const auto readKey = [&](const std::string& key, T& value) {
            // A block of keys, or a list of another shape than the value's, is refused as it stands: a block would
            // otherwise read as an absent key, and a list inside a list as the flat list that its words make.
            if (std::string message = this->wrongShape(*properties, key); !message.empty())
            {
                if (m_owner)
                    Log::write(Log::Error, category(), "{}", message);
                CreationFailure::record(message);
                throw ParamException(message);
            }
            bool read = false;
            try
            {
                read = this->read(key, *properties, value);
            }
            catch (const std::exception& e)
            {
                std::string message = unparsableMessage(*properties, key) + ": " + e.what();
                if (!m_enumValues.empty())
                    message += " (values: " + String::join(m_enumValues, ", ") + ")";
                if (m_owner)
                    Log::write(Log::Error, category(), "{}", message);
                CreationFailure::record(message);
                throw;
            }
            if (!read)
                return false;
            std::string message;
            if (!this->takes(value))
                message = refusalMessage(*properties, key, *this, takesOneValue());
            else if (!withinRange(value))
                message = outOfRangeMessage(*properties, key, rangeText());
            else if (lacksEntries(value))
                message = noEntryMessage(key, m_needsOne);
            else if (const std::string* repeated = repeatedEntry(value))
                message = repeatedEntryMessage(key, m_eachOnce, *repeated);
            if (!message.empty())
            {
                if (m_owner)
                    Log::write(Log::Error, category(), "{}", message);
                CreationFailure::record(message);
                throw ParamException(message);
            }
            return true;
        };

        // A deprecated name given is read before the name; a value under it that does not read is refused, as one
        // under the name is, rather than left for the name's (effects() names the name's value as not used).
        std::string error;
        for (const auto& old : this->deprecatedNames())
        {
            T value = this->value();
            if (readKey(old, value))
            {
                Log::write(Log::Warning, category(), "Using deprecated parameter '{}'. Please use: '{}' instead.", old,
                           this->name());
                this->setValue(value);
                return true;
            }
            if (properties->contains(old))
            {
                error = refusalMessage(*properties, old, *this, takesOneValue());
                break;
            }
        }
        if (error.empty())
        {
            T value = this->value();
            if (readKey(this->name(), value))
            {
                this->setValue(value);
                return true;
            }
            if (properties->contains(this->name()))
                error = refusalMessage(*properties, this->name(), *this, takesOneValue());
            else if (m_required == ParamRequired::Yes)
                error = "Missing required configure parameter '" + this->name() + "'";
            else
                return true;
        }
        if (m_owner)
            Log::write(Log::Error, category(), "{}", error);
        throw ParamException(error);
    }

    void configuration(Properties* properties) const override
    {
        if (!properties)
            return;
        if constexpr (std::is_enum_v<T>)
        {
            if (m_enumToString)
            {
                const std::string word = m_enumToString(this->value());
                if (this->defaultValue())
                    properties->setParam(this->name(), word, m_enumToString(*this->defaultValue()));
                else
                    properties->setParam(this->name(), word);
                properties->setParam(this->name(), word);
                properties->setParamType(this->name(), PropertiesDetail::Choice);
                properties->setParamAttributes(this->name(), "values:'" + String::join(m_enumValues, ",") + "'");
                return;
            }
            const int number = static_cast<int>(this->value());
            if (this->defaultValue())
                properties->setParam(this->name(), number, static_cast<int>(*this->defaultValue()));
            else
                properties->setParam(this->name(), number);
            this->writeMetadata(properties);
        }
        else
            Parameter<T>::configuration(properties);
    }

    /// Enumerations: a number, else a word converted by the word reader.
    bool readParam(const std::string& key, const Properties* properties, T& value) const
    {
        int number = 0;
        if (properties->param(key, number))
        {
            value = static_cast<T>(number);
            return true;
        }
        std::string word;
        if (!properties->param(key, word))
            return false;
        if (m_stringToEnum)
        {
            value = m_stringToEnum(word);
            return true;
        }
        Log::write(Log::Error, "",
                   "Enum Parameter `{}` is stored as string, but no string to enum function was given. Please "
                   "instantiate your Enum Parameter as e.g. `AdvancedParameter<MyEnumClass, MyParentClass> p_myParam "
                   "= {{\"name\", MyEnumClass::FirstValue, this, ParamRequired::No, myEnumToStringLambda, "
                   "myStringToEnumLambda, {{\"FirstValue\", \"SecondValue\", \"ThirdValue\"}}}};",
                   key);
        return false;
    }

private:
    void initialise(const std::string& deprecatedName)
    {
        if (m_owner)
            m_owner->registerParameter(this);
        if (!deprecatedName.empty())
            this->addDeprecatedName(deprecatedName);
        // configure reads the deprecated names first: the name given beside one takes no effect, and is named.
        this->setReadsDeprecatedNamesFirst();
    }

    std::string category() const
    {
        if (!m_owner)
            return "ML.AdvancedParameter";
        if constexpr (requires(const Owner& owner) { owner.ownerName(); })
            return "ML." + std::string(m_owner->ownerName());
        else
            return "ML." + std::string(m_owner->name());
    }

    /// Reads one key into value, which holds the current value on entry. Three-component vectors also accept one
    /// number for every component.
    bool read(const std::string& key, const Properties& properties, T& value) const
    {
        if constexpr (std::is_enum_v<T>)
            return readParam(key, &properties, value);
        else if constexpr (std::is_same_v<T, Eigen::Vector3i>)
            return detail::readVec3iOrScalar(properties, key, value);
        else if constexpr (std::is_same_v<T, Eigen::Vector3d>)
            return detail::readVec3OrScalar(properties, key, value);
        else
            return properties.param(key, value);
    }

    /// Whether no number of the value lies outside the range (NaN lies in none; finiteOnly and refusesNaN judge it).
    template <typename Value>
    bool withinRange(const Value& value) const
    {
        return !m_range || ParameterDetail::everyNumber(value, [this](auto x) {
            return !(static_cast<double>(x) < m_range->first) && !(static_cast<double>(x) > m_range->second);
        });
    }

    /// Whether the value is a list without entries where the owner needs one (setNeedsOne).
    bool lacksEntries(const T& value) const
    {
        if constexpr (requires(const T& list) { list.empty(); })
            return !m_needsOne.empty() && value.empty();
        else
            return false;
    }

    /// The first name of the value that an earlier entry names already, where the owner takes each once
    /// (setEachOnce); null otherwise.
    const std::string* repeatedEntry(const T& value) const
    {
        if constexpr (std::is_same_v<T, std::vector<std::string>>)
        {
            if (!m_eachOnce.empty())
                for (auto entry = value.begin(); entry != value.end(); ++entry)
                    if (std::find(value.begin(), entry, *entry) != entry)
                        return &*entry;
        }
        return nullptr;
    }

    /// Whether one value stands for every component (the three-component vectors that read).
    static constexpr bool takesOneValue()
    {
        return std::is_same_v<T, Eigen::Vector3i> || std::is_same_v<T, Eigen::Vector3d>;
    }

    ParamRequired m_required;
    Owner* m_owner;
    EnumToString m_enumToString;
    StringToEnum m_stringToEnum;
    std::vector<std::string> m_enumValues;
    std::optional<std::pair<double, double>> m_range;
    std::string m_needsOne;
    std::string m_eachOnce;
};

} // namespace Ravelith::ML
