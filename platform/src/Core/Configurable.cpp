#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Parameter.h>

#include <Ravelith/Core/String.h>

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace Ravelith {

namespace {
/// Copies of configurables in progress on this thread: the member parameters copied next find their new parent
/// here. An entry ends when all parameters of the source have been copied or the copy is destroyed.
struct PendingCopy
{
    const Configurable* source;
    Configurable* target;
    size_t remaining;
};
/// Trivially destructible, so that configurables destroyed late at exit can still look at it.
struct PendingCopies
{
    static constexpr size_t capacity = 64;
    PendingCopy entries[capacity];
    size_t count = 0;

    void add(PendingCopy copy)
    {
        if (count == capacity)
            erase(0);
        entries[count++] = copy;
    }
    void erase(size_t i)
    {
        for (size_t j = i + 1; j < count; ++j)
            entries[j - 1] = entries[j];
        --count;
    }
    void eraseTarget(const Configurable* target)
    {
        for (size_t i = count; i-- > 0;)
            if (entries[i].target == target)
                erase(i);
    }
};
thread_local PendingCopies t_pendingCopies;
} // namespace

Configurable::Configurable(const Configurable& other)
{
    if (!other.m_parameters.empty())
    {
        t_pendingCopies.add({&other, this, other.m_parameters.size()});
    }
}

Configurable::~Configurable()
{
    t_pendingCopies.eraseTarget(this);
    // Parameters may outlive this base while the derived object is torn down: detach them.
    for (ParameterBase* p : m_parameters)
        p->m_parent = nullptr;
}

bool Configurable::configure(const Properties* properties)
{
    if (!properties)
        return false;
    bool ok = true;
    for (ParameterBase* p : m_parameters)
        ok = p->configure(properties) && ok;
    return ok;
}

void Configurable::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (const ParameterBase* p : m_parameters)
        p->configuration(properties);
}

void Configurable::configureDefaults()
{
    for (ParameterBase* p : m_parameters)
        p->resetToDefault();
}

void Configurable::registerParameter(ParameterBase* parameter)
{
    if (!parameter || std::find(m_parameters.begin(), m_parameters.end(), parameter) != m_parameters.end())
        return;
    if (parameter->m_parent && parameter->m_parent != this)
        parameter->m_parent->unregisterParameter(parameter);
    parameter->m_parent = this;
    m_parameters.push_back(parameter);
}

void Configurable::unregisterParameter(ParameterBase* parameter)
{
    auto it = std::find(m_parameters.begin(), m_parameters.end(), parameter);
    if (it == m_parameters.end())
        return;
    m_parameters.erase(it);
    if (parameter->m_parent == this)
        parameter->m_parent = nullptr;
}

ParameterBase* Configurable::parameter(const std::string& name) const
{
    for (ParameterBase* p : m_parameters)
        if (p->name() == name)
            return p;
    return nullptr;
}

ParameterBase::ParameterBase(std::string name, Configurable* parent) : m_name(std::move(name))
{
    if (parent)
        parent->registerParameter(this);
}

ParameterBase::ParameterBase(const ParameterBase& other)
    : m_name(other.m_name)
    , m_label(other.m_label)
    , m_type(other.m_type)
    , m_attributes(other.m_attributes)
    , m_deprecatedNames(other.m_deprecatedNames)
    , m_deprecatedNamesFirst(other.m_deprecatedNamesFirst)
    , m_finiteOnly(other.m_finiteOnly)
    , m_refusesNaN(other.m_refusesNaN)
    , m_onlyAbove(other.m_onlyAbove)
{
    // A member parameter copied as part of a copy of its parent sits at the same offset inside the new parent:
    // it registers there. A parameter copied on its own has no parent.
    if (!other.m_parent)
        return;
    const std::ptrdiff_t offset = reinterpret_cast<const char*>(&other) - reinterpret_cast<const char*>(other.m_parent);
    for (size_t i = 0; i < t_pendingCopies.count; ++i)
    {
        PendingCopy& copy = t_pendingCopies.entries[i];
        if (copy.source != other.m_parent ||
            reinterpret_cast<const char*>(this) - reinterpret_cast<const char*>(copy.target) != offset)
            continue;
        Configurable* target = copy.target;
        if (--copy.remaining == 0)
            t_pendingCopies.erase(i);
        target->registerParameter(this);
        return;
    }
}

ParameterBase& ParameterBase::operator=(const ParameterBase& other)
{
    // Name and parent stay: assignment copies what the parameter holds.
    m_label = other.m_label;
    m_type = other.m_type;
    m_attributes = other.m_attributes;
    m_deprecatedNames = other.m_deprecatedNames;
    m_deprecatedNamesFirst = other.m_deprecatedNamesFirst;
    m_finiteOnly = other.m_finiteOnly;
    m_refusesNaN = other.m_refusesNaN;
    m_onlyAbove = other.m_onlyAbove;
    return *this;
}

ParameterBase::~ParameterBase()
{
    if (m_parent)
        m_parent->unregisterParameter(this);
}

void ParameterBase::addDeprecatedName(const std::string& name)
{
    if (std::find(m_deprecatedNames.begin(), m_deprecatedNames.end(), name) == m_deprecatedNames.end())
        m_deprecatedNames.push_back(name);
}

namespace {

/// The first of the keys that the block gives, a key given a block of keys too (in a shape that the parameter
/// refuses).
std::optional<std::string> firstGiven(const Properties* block, const std::vector<std::string>& keys)
{
    if (block)
        for (const std::string& key : keys)
            if (block->contains(key) || block->subProperties(key))
                return key;
    return std::nullopt;
}

} // namespace

std::vector<std::string> ParameterBase::keysInReadOrder() const
{
    std::vector<std::string> keys = m_deprecatedNames;
    keys.insert(m_deprecatedNamesFirst ? keys.end() : keys.begin(), m_name);
    return keys;
}

std::optional<std::string> ParameterBase::keyGiven(const Properties* block) const
{
    std::vector<std::string> keys{m_name};
    keys.insert(keys.end(), m_deprecatedNames.begin(), m_deprecatedNames.end());
    if (std::optional<std::string> key = firstGiven(block, keys))
        return key;
    if (holdsOptionalValue())
        return m_name;
    return std::nullopt;
}

std::optional<std::string> ParameterBase::keyRead(const Properties* block) const
{
    if (std::optional<std::string> key = firstGiven(block, keysInReadOrder()))
        return key;
    if (holdsOptionalValue())
        return m_name;
    return std::nullopt;
}

std::string ParameterBase::aboveText(bool wholeNumbers) const
{
    return fmt::format("{} above {}", wholeNumbers ? "whole numbers" : "numbers", m_onlyAbove.value_or(0.0));
}

namespace {

/// Whether the block is an item of a list written one item a line: a word alone ("- image", a block of that name that
/// holds nothing) or one key with its value ("- prediction: target", a block named by the key that holds it alone).
bool isListItem(const Properties& item)
{
    return item.numSubProperties() == 0 &&
           (item.numParams() == 0 || (item.numParams() == 1 && item.contains(item.name())));
}

/// Whether the block holds nothing but items of a list written one item a line.
bool writtenAsList(const Properties& block)
{
    if (block.numParams() > 0 || block.numSubProperties() == 0)
        return false;
    const std::vector<const Properties*> items = block.subProperties();
    return std::all_of(items.begin(), items.end(), [](const Properties* item) { return isListItem(*item); });
}

/// Whether the key's value is a flat list of no items, as `[]` on the key's line is stored.
bool emptyList(const Properties& properties, const std::string& key)
{
    if (properties.paramForm(key) != PropertiesDetail::ValueForm::List)
        return false;
    std::vector<std::string> items;
    properties.param(key, items);
    return items.empty();
}

/// What the value of the key is where a setting taking `taken` does not take its shape ("a block", "a list", "a
/// list that holds lists", "one value"); null where it does, or the key is absent.
const char* wrongShapeGiven(const Properties& properties, const std::string& key, ValueShape taken)
{
    const bool takesBlock = taken == ValueShape::Block || taken == ValueShape::Blocks;
    // `[]` and `{}` are one empty value, of any shape that holds values: a list, a block, a list of steps.
    const bool takesEmpty = taken != ValueShape::One && taken != ValueShape::Text;
    if (!properties.contains(key))
    {
        const Properties* block = properties.subProperties(key);
        if (!block || (takesEmpty && block->isEmpty()))
            return nullptr;
        if (!takesBlock)
            return "a block";
        return taken == ValueShape::Block && writtenAsList(*block) ? "a list" : nullptr;
    }
    const PropertiesDetail::ValueForm form = properties.paramForm(key);
    if (takesBlock)
    {
        if (emptyList(properties, key))
            return nullptr;
        return form == PropertiesDetail::ValueForm::None ? "one value" : "a list";
    }
    if (form == PropertiesDetail::ValueForm::NestedList && taken != ValueShape::Lists)
        return taken == ValueShape::List ? "a list that holds lists" : "a list";
    // A flat list of numbers is stored as the text of its numbers, which a text takes; a list of words is a list.
    if (form == PropertiesDetail::ValueForm::List &&
        (taken == ValueShape::One ||
         (taken == ValueShape::Text && properties.paramType(key) == PropertiesDetail::TextList)))
        return "a list";
    return nullptr;
}

} // namespace

std::string ParameterBase::wrongShape(const Properties& properties, const std::string& key) const
{
    // Every configuration asks, and nearly every value has its shape: the words are made only for a refusal.
    if (!wrongShapeGiven(properties, key, shape()))
        return {};
    return ParameterDetail::wrongShapeMessage(properties, key, shape(), valueDescription());
}

std::string ParameterDetail::wrongShapeMessage(const Properties& properties, const std::string& key, ValueShape taken,
                                               std::string_view what)
{
    const char* given = wrongShapeGiven(properties, key, taken);
    if (!given)
        return {};
    std::string message = fmt::format("Parameter '{}' takes {}, not {}", key, what, given);
    const Properties* block = properties.contains(key) ? nullptr : properties.subProperties(key);
    // A block that the text wrote as an alias of a node at its anchor: the line says so, as the key's line holds the
    // alias and not what it names.
    const PropertiesDetail::BlockForm form = block ? block->blockForm() : PropertiesDetail::BlockForm::Written;
    const bool alias = form != PropertiesDetail::BlockForm::Written;
    std::string hint;
    // A flat list is given as it was written; what a list of lists wrote is not kept whole.
    if (properties.paramForm(key) == PropertiesDetail::ValueForm::List)
    {
        std::vector<std::string> items;
        if (properties.paramType(key) == PropertiesDetail::TextList)
            properties.param(key, items);
        else
            items = String::split(properties.paramText(key).value_or(std::string()), " \t", String::SkipEmptyParts);
        message += fmt::format(" ({}=[{}])", key, fmt::join(items, ", "));
    }
    // An alias on a line below its key reads as the node written there would, which is a block unless it is one value.
    else if (form == PropertiesDetail::BlockForm::AliasBelowKey && taken != ValueShape::Block)
        hint = "an alias below its key reads as a block: write it on the key's line";
    // A list written one item a line is read as a block of keys named by its items: say how to write it.
    else if (block && taken != ValueShape::One && taken != ValueShape::Text && taken != ValueShape::Block &&
             block->numParams() == 0 && block->numSubProperties() > 0)
    {
        std::vector<std::string> items;
        for (const Properties* item : block->subProperties())
            if (item->isEmpty())
                items.push_back(item->name());
        if (items.size() == block->numSubProperties())
            hint = fmt::format("{}: write {} on the key's line, {}: [{}]",
                               alias ? "the alias names a list written one item a line, which reads as a block"
                                     : "a list of one item a line reads as a block",
                               alias ? "the list" : "it", key, fmt::join(items, ", "));
    }
    // Keys written each in a block of its own (one a line after dashes, as a list is) read as a list of blocks: say
    // how to write them as the one block.
    else if (block && taken == ValueShape::Block)
    {
        std::vector<std::string> entries;
        for (const Properties* item : block->subProperties())
            if (item->numParams() == 1)
                entries.push_back(fmt::format("{}: {}", item->name(), item->paramText(item->name()).value_or("")));
        if (entries.size() == block->numSubProperties())
            hint = fmt::format("{}: write them in one block, {}: {{{}}}",
                               alias ? "the alias names keys each in a block of its own, which make a list"
                                     : "each key in a block of its own makes a list",
                               key, fmt::join(entries, ", "));
    }
    if (hint.empty() && alias)
        hint = fmt::format("the alias names {}", given);
    if (!hint.empty())
        message += " (" + hint + ")";
    return message;
}

void ParameterBase::writeMetadata(Properties* properties) const
{
    if (m_type != PropertiesDetail::None)
        properties->setParamType(m_name, m_type);
    Properties::Attributes attributes(m_attributes.begin(), m_attributes.end());
    for (const auto& old : m_deprecatedNames)
        attributes.emplace_back("deprecatedName", old);
    if (!attributes.empty())
        properties->setParamAttributes(m_name, attributes);
}

} // namespace Ravelith
