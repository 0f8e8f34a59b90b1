#pragma once

#include <Ravelith/Core/EigenFwd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Ravelith {

namespace PropertiesDetail {

/// Type codes of parameters. Codes 1 (text), 2 (boolean), 5, 8, 9, 10 and 11 and the vector bit carry meaning for
/// writers and user interfaces, which show a boolean as a check box and a choice as a drop-down; the library's
/// algorithms give codes 1 and 2 by number. Codes 3 and 4 only tell what C++ type a parameter was last written from.
enum ParamType : int
{
    None = 0,
    Text = 1,
    Bool = 2,
    Integer = 3,
    Real = 4,
    Matrix = 5,
    Enumeration = 8, ///< an integer whose choices stand in the attribute "values"
    Choice = 9,      ///< a word out of the attribute "values"
    FilePath = 10,
    TextList = 11,
    VectorBit = 0x40, ///< set for vector-valued parameters; the low bits give the element type
    IntegerVector = VectorBit | Integer,
    RealVector = VectorBit | Real,
};

inline bool isListType(int type)
{
    return type == TextList || (type & VectorBit) != 0;
}

/// How a value was written in the text it was read from (a YAML file, or a YAML list given on a command line). The
/// YAML reader stores a list as text or as a list of texts, and flattens lists inside lists; the form keeps what
/// the text wrote, so that a setting can refuse a value of a shape that it does not take (a list where it reads one
/// word, a list of lists where it reads a flat list). Values written by code have no form.
enum class ValueForm : unsigned char
{
    None,       ///< set by code, or a single value of a text
    List,       ///< a list of single values
    NestedList, ///< a list that holds lists
};

/// How the text that a block was read from (a YAML file) wrote it under its key, which a refusal of the block as a
/// value names: the block itself, or an alias (`key: *name`) of a node written at its anchor. Blocks made by code are
/// Written.
enum class BlockForm : unsigned char
{
    Written,
    Alias,         ///< an alias on its key's line
    AliasBelowKey, ///< an alias on a line below its key
};

/// Text conversion of the value types a parameter can hold. A read succeeds only when the whole text converts.
template <typename T>
struct Converter;

#define RAVELITH_PROPERTIES_CONVERTER(T)                                                                               \
    template <>                                                                                                        \
    struct Converter<T>                                                                                                \
    {                                                                                                                  \
        static std::string toText(const T& value);                                                                     \
        static bool fromText(std::string_view text, T& value);                                                         \
        static int typeCode();                                                                                         \
    };

RAVELITH_PROPERTIES_CONVERTER(bool)
RAVELITH_PROPERTIES_CONVERTER(int)
RAVELITH_PROPERTIES_CONVERTER(unsigned char)
RAVELITH_PROPERTIES_CONVERTER(unsigned)
RAVELITH_PROPERTIES_CONVERTER(long)
RAVELITH_PROPERTIES_CONVERTER(unsigned long)
RAVELITH_PROPERTIES_CONVERTER(long long)
RAVELITH_PROPERTIES_CONVERTER(unsigned long long)
RAVELITH_PROPERTIES_CONVERTER(float)
RAVELITH_PROPERTIES_CONVERTER(double)
RAVELITH_PROPERTIES_CONVERTER(std::string)
RAVELITH_PROPERTIES_CONVERTER(std::vector<int>)
RAVELITH_PROPERTIES_CONVERTER(std::vector<float>)
RAVELITH_PROPERTIES_CONVERTER(std::vector<double>)
RAVELITH_PROPERTIES_CONVERTER(std::vector<std::string>)
RAVELITH_PROPERTIES_CONVERTER(std::vector<EigenFwd::Vector3d>)
RAVELITH_PROPERTIES_CONVERTER(std::vector<EigenFwd::Vector3f>)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector2i)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector3i)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector4i)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector2f)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector3f)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector4f)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector2d)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector3d)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Vector4d)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Matrix2d)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Matrix3d)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Matrix4d)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Matrix3f)
RAVELITH_PROPERTIES_CONVERTER(EigenFwd::Matrix4f)
#undef RAVELITH_PROPERTIES_CONVERTER

/// For a text that the converters of T (or of lists and vectors of T) refuse only for the size of a number, what
/// numbers T holds: the text is numbers, split as the vector converters split them, and one of them is a whole
/// number beyond T's range (or negative for an unsigned T) or, for float and double, a number too large or too close
/// to 0 ("numbers from -3.40282e+38 to 3.40282e+38", "whole numbers from 0 to 255"). Nothing when every number fits
/// or a word of the text is no number of T's kind. For the integer types, float and double.
template <typename T>
std::optional<std::string> numbersOutsideType(std::string_view text);

template <>
struct Converter<const char*>
{
    static std::string toText(const char* value) { return value ? value : ""; }
    static int typeCode() { return Text; }
};

template <typename T>
struct IsOptional : std::false_type
{
};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type
{
};

using AttributeList = std::vector<std::pair<std::string, std::string>>;

/// Where the entries of a long attribute list stand, by name and by name and value, so that setting or finding one
/// does not search the whole list. Properties keeps one beside each of its lists: built once a list has grown long,
/// extended as entries are added, and checked against the list before it is trusted. A copy starts empty and is
/// built again when needed.
class AttributeIndex
{
public:
    AttributeIndex() noexcept;
    AttributeIndex(const AttributeIndex&) noexcept;
    AttributeIndex(AttributeIndex&&) noexcept;
    AttributeIndex& operator=(const AttributeIndex&) noexcept;
    AttributeIndex& operator=(AttributeIndex&&) noexcept;
    ~AttributeIndex();

    /// The value of the first entry of that name, or null. Reads the index without changing it, so readers of one
    /// list may call it together.
    const std::string* find(const AttributeList& list, const std::string& name) const;
    /// Gives the first entry of that name the value, or appends the entry when the name is new.
    void setOrReplace(AttributeList& list, const std::string& name, const std::string& value);
    /// Appends the entry unless an equal one (same name and value) is in the list.
    void addUnlessPresent(AttributeList& list, const std::pair<std::string, std::string>& entry);
    /// Forgets the list (after it was emptied).
    void clear() noexcept;

private:
    struct Table;
    /// The index of the whole list (with its entries by name and value when asked), or null for a short list.
    Table* update(const AttributeList& list, bool byEntry);
    std::unique_ptr<Table> m_table;
};

} // namespace PropertiesDetail

/// A configuration tree: a name, typed parameters stored as text (listed in byte order of their names), and an
/// ordered list of named sub-blocks whose names may repeat.
class Properties
{
public:
    using Attributes = PropertiesDetail::AttributeList;

    /// Options of copyFrom().
    enum CopyOptions : int
    {
        PlainMerge = 0,          ///< add missing parameters, append every sub-block
        OverwriteParameters = 2, ///< parameters present in both take the source's value
        MergeSubProperties = 4,  ///< a source sub-block is merged into the first target sub-block of its name
        OverwriteExisting = 6,
    };

    /// What compareWith() looks at besides names, values and sub-blocks.
    enum Comparison : int
    {
        CompareValues = 0,
        CompareTypes = 1,
        CompareAttributes = 2,
        CompareDefaults = 4,
        CompareBlockAttributes = 8,
        CompareEverything = 255,
    };

    struct Parameter
    {
        std::string value;
        std::optional<std::string> defaultValue;
        int type = PropertiesDetail::None;
        Attributes attributes;
        /// Items of a text list (type 11): kept as given so that items with blanks survive.
        std::vector<std::string> items;
        /// How the text that the value was read from wrote it; writing the value again forgets it.
        PropertiesDetail::ValueForm form = PropertiesDetail::ValueForm::None;
        /// Finds the attributes by name; kept by Properties, not part of the value.
        PropertiesDetail::AttributeIndex attributeIndex;
    };

    Properties() = default;
    explicit Properties(std::string name);
    Properties(const Properties& other);
    Properties& operator=(const Properties& other);
    Properties(Properties&&) noexcept;
    Properties& operator=(Properties&&) noexcept;
    ~Properties();

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    // --- parameters ---------------------------------------------------------------------------------------
    bool contains(const std::string& name) const { return m_params.count(name) > 0; }
    /// Names of the parameters in byte order.
    std::vector<std::string> paramNames() const;
    size_t numParams() const { return m_params.size(); }
    const std::map<std::string, Parameter>& params() const { return m_params; }
    /// No parameters and no sub-blocks.
    bool isEmpty() const { return m_params.empty() && m_sub.empty(); }
    void clear();

    /// The stored text of a parameter, when present.
    std::optional<std::string> paramText(const std::string& name) const;

    /// Typed read: true when the parameter exists and its whole text converts to T (value is written then).
    template <typename T>
    bool param(const std::string& name, T& value) const
    {
        const Parameter* p = find(name);
        if (!p)
            return false;
        if constexpr (PropertiesDetail::IsOptional<T>::value)
        {
            if (p->value.empty())
            {
                value.reset();
                return true;
            }
            typename T::value_type inner{};
            if (!readValue(*p, inner))
                return false;
            value = std::move(inner);
            return true;
        }
        else
            return readValue(*p, value);
    }

    /// Typed read with a fallback.
    template <typename T>
    T paramOr(const std::string& name, T fallback) const
    {
        T value{};
        return param(name, value) ? value : fallback;
    }

    /// Writes a parameter (replacing value and type code of an existing one; its attributes stay).
    template <typename T>
    void setParam(const std::string& name, const T& value)
    {
        if constexpr (PropertiesDetail::IsOptional<T>::value)
        {
            if (value)
                setParam(name, *value);
            else
                setText(name, std::string(), PropertiesDetail::Text, nullptr);
        }
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
            setList(name, value, nullptr);
        else if constexpr (std::is_enum_v<T>)
            setParam(name, static_cast<int>(value));
        else
            setText(name, PropertiesDetail::Converter<T>::toText(value), PropertiesDetail::Converter<T>::typeCode(),
                    nullptr);
    }

    /// Writes a parameter together with its default value.
    template <typename T>
    void setParam(const std::string& name, const T& value, const T& defaultValue)
    {
        if constexpr (PropertiesDetail::IsOptional<T>::value)
        {
            setParam(name, value);
            if (Parameter* p = find(name))
                p->defaultValue = defaultValue
                                      ? PropertiesDetail::Converter<typename T::value_type>::toText(*defaultValue)
                                      : std::string();
        }
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
            setList(name, value, &defaultValue);
        else if constexpr (std::is_enum_v<T>)
            setParam(name, static_cast<int>(value), static_cast<int>(defaultValue));
        else
        {
            const std::string def = PropertiesDetail::Converter<T>::toText(defaultValue);
            setText(name, PropertiesDetail::Converter<T>::toText(value), PropertiesDetail::Converter<T>::typeCode(),
                    &def);
        }
    }

    void setParam(const std::string& name, const char* value) { setParam(name, std::string(value ? value : "")); }

    /// The stored default text, when one was written.
    std::optional<std::string> paramDefault(const std::string& name) const;
    bool removeParam(const std::string& name);
    /// Renames a parameter, keeping everything it holds; false when it does not exist or the new name is taken.
    bool renameParam(const std::string& from, const std::string& to);

    int paramType(const std::string& name) const;
    void setParamType(const std::string& name, int type);
    /// How the text that the parameter was read from wrote its value (ValueForm::None for an absent one).
    PropertiesDetail::ValueForm paramForm(const std::string& name) const;
    void setParamForm(const std::string& name, PropertiesDetail::ValueForm form);

    /// Attributes in the order set. A text "name: value" sets one attribute (quotes around the value are
    /// dropped); pairs are added as given, so several entries may share a name.
    void setParamAttributes(const std::string& name, const std::string& text);
    void setParamAttributes(const std::string& name, const Attributes& attributes);
    Attributes paramAttributes(const std::string& name) const;
    /// The value of the first attribute of that name.
    std::optional<std::string> paramAttribute(const std::string& name, const std::string& attribute) const;
    /// The attributes of the block itself.
    const Attributes& attributes() const { return m_attributes; }
    void setAttribute(const std::string& name, const std::string& value);
    std::optional<std::string> attribute(const std::string& name) const;

    /// How the text that the block was read from wrote it under its key; copies keep it, comparisons and writers
    /// leave it out.
    PropertiesDetail::BlockForm blockForm() const { return m_blockForm; }
    void setBlockForm(PropertiesDetail::BlockForm form) { m_blockForm = form; }

    // --- sub-blocks ---------------------------------------------------------------------------------------
    std::vector<Properties*> subProperties();
    std::vector<const Properties*> subProperties() const;
    /// The first sub-block of that name; with create, a new one is appended when there is none.
    Properties* subProperties(const std::string& name, bool create = false);
    const Properties* subProperties(const std::string& name) const;
    /// Every sub-block of that name, in order.
    std::vector<Properties*> subPropertiesNamed(const std::string& name);
    Properties* addSubProperties(const std::string& name);
    /// Appends a copy of the tree (with its own name).
    Properties* addSubProperties(const Properties& tree);
    Properties* addSubProperties(std::unique_ptr<Properties> tree);
    size_t numSubProperties() const { return m_sub.size(); }
    /// The number of distinct sub-block names.
    size_t numDistinctSubPropertyNames() const;
    bool removeSubProperties(const Properties* sub);
    /// Removes every sub-block of that name; returns how many.
    size_t removeSubProperties(const std::string& name);
    /// Takes a sub-block out of the tree and hands it over.
    std::unique_ptr<Properties> takeSubProperties(const Properties* sub);
    void clearSubProperties() { m_sub.clear(); }
    /// Removes, depth first, sub-blocks without parameters and sub-blocks.
    void removeEmptySubProperties();

    // --- whole trees --------------------------------------------------------------------------------------
    /// Copies parameters (those the filter accepts, when given) and sub-blocks of the other tree into this one.
    /// This tree keeps its own name.
    void copyFrom(const Properties& other, int options = PlainMerge,
                  const std::function<bool(const std::string&)>& filter = {});
    /// Equal names of parameters and values and equal sub-blocks (recursively, in order); the comparison mask adds
    /// types, attributes and defaults. The names of the two compared roots are not compared.
    bool compareWith(const Properties& other, int mask = CompareValues) const;
    bool operator==(const Properties& other) const
    {
        return m_name == other.m_name && compareWith(other, CompareValues);
    }

private:
    const Parameter* find(const std::string& name) const;
    Parameter* find(const std::string& name);
    void setText(const std::string& name, std::string text, int type, const std::string* defaultText);
    void setList(const std::string& name, const std::vector<std::string>& items,
                 const std::vector<std::string>* defaultItems);
    template <typename T>
    static bool readValue(const Parameter& p, T& value)
    {
        if constexpr (std::is_same_v<T, std::vector<std::string>>)
            return readList(p, value);
        else if constexpr (std::is_enum_v<T>)
        {
            int number = 0;
            if (!PropertiesDetail::Converter<int>::fromText(p.value, number))
                return false;
            value = static_cast<T>(number);
            return true;
        }
        else
            return PropertiesDetail::Converter<T>::fromText(p.value, value);
    }
    static bool readList(const Parameter& p, std::vector<std::string>& value);
    bool compareTree(const Properties& other, int mask) const;

    std::string m_name;
    std::map<std::string, Parameter> m_params;
    std::vector<std::unique_ptr<Properties>> m_sub;
    Attributes m_attributes;
    PropertiesDetail::AttributeIndex m_attributeIndex;
    PropertiesDetail::BlockForm m_blockForm = PropertiesDetail::BlockForm::Written;
};

} // namespace Ravelith
