/*
 * Keeps what is needed to undo operations in one vector, ordered by the time of recording. The
 * recordInversion overloads append to its end and the lookups search from there, so the records of
 * one identifier act as a stack that popInversionInfo unwinds, even when records of other
 * identifiers lie between them. configuration writes one block per record, and configure rebuilds
 * the vector from such blocks.
 */
#include <RavelithML/operations/InversionComponent.h>

#include <RavelithML/operations/InvertibleOperation.h>

namespace Ravelith::ML {

Operation::Specs InversionComponent::InversionInfo::toSpecs() const
{
    // A record holds no phase, so the phase of the Specs that it was made from is not kept and the
    // inverse comes back with Phase::Always.
    return Operation::Specs(operationName, config, Phase::Always);
}

InversionComponent::InversionInfo InversionComponent::InversionInfo::fromSpecs(const std::string& identifier,
                                                                               const Operation::Specs& specs)
{
    return InversionInfo{specs.name, identifier, specs.properties, std::nullopt};
}

bool InversionComponent::InversionInfo::operator==(const InversionInfo& other) const
{
    if (operationName != other.operationName || identifier != other.identifier ||
        !config.compareWith(other.config, Properties::CompareEverything))
        return false;
    // An absent context and an empty one count as different. Past this test both are present or
    // both absent, so looking at one is enough before both are dereferenced.
    if (context.has_value() != other.context.has_value())
        return false;
    return !context || context->compareWith(*other.context, Properties::CompareEverything);
}

void InversionComponent::recordInversion(const Operation& operation)
{
    const auto* invertible = dynamic_cast<const InvertibleOperation*>(&operation);
    if (!invertible || operation.recordIdentifier().empty())
        return;
    // The inverse is asked for now, so the record holds the configuration of this run and a later
    // change to the operation does not alter it.
    recordInversion(operation.recordIdentifier(), invertible->inverseSpecs());
}

void InversionComponent::recordInversion(const InversionInfo& info)
{
    if (!info.identifier.empty())
        m_infos.push_back(info);
}

void InversionComponent::recordInversion(const std::string& identifier, const Operation::Specs& specs)
{
    if (!identifier.empty())
        m_infos.push_back(InversionInfo::fromSpecs(identifier, specs));
}

void InversionComponent::recordInversion(const std::string& identifier, const Operation::Specs& specs,
                                         const Properties& context)
{
    if (identifier.empty())
        return;
    InversionInfo info = InversionInfo::fromSpecs(identifier, specs);
    info.context = context;
    m_infos.push_back(std::move(info));
}

InversionComponent::InversionInfo* InversionComponent::getInversionInfo(const std::string& identifier)
{
    // Searched from the newest record back: with records A1, B1, A2 the identifier A gives A2.
    for (auto it = m_infos.rbegin(); it != m_infos.rend(); ++it)
        if (it->identifier == identifier)
            return &*it;
    return nullptr;
}

const InversionComponent::InversionInfo* InversionComponent::getInversionInfo(const std::string& identifier) const
{
    // The other overload changes nothing, so casting const away here just spares a second copy of
    // the search.
    return const_cast<InversionComponent*>(this)->getInversionInfo(identifier);
}

std::vector<InversionComponent::InversionInfo*> InversionComponent::getAllInversionInfos(const std::string& identifier)
{
    std::vector<InversionInfo*> all;
    // The pointers lead into the vector's own storage, so recording, popping or appending
    // afterwards can leave them dangling.
    for (auto& info : m_infos)
        if (info.identifier == identifier)
            all.push_back(&info);
    return all;
}

std::vector<const InversionComponent::InversionInfo*>
InversionComponent::getAllInversionInfos(const std::string& identifier) const
{
    std::vector<const InversionInfo*> all;
    for (const auto& info : m_infos)
        if (info.identifier == identifier)
            all.push_back(&info);
    return all;
}

std::optional<Operation::Specs> InversionComponent::inverseSpecs(const std::string& identifier) const
{
    const InversionInfo* info = getInversionInfo(identifier);
    return info ? std::optional<Operation::Specs>(info->toSpecs()) : std::nullopt;
}

std::optional<InversionComponent::InversionInfo> InversionComponent::popInversionInfo(const std::string& identifier)
{
    // Walks backwards with a forward iterator, because erase does not take a reverse one. Stepping
    // back before the test keeps end() from being dereferenced, and an empty vector skips the
    // loop.
    for (auto it = m_infos.end(); it != m_infos.begin();)
    {
        --it;
        if (it->identifier == identifier)
        {
            InversionInfo info = std::move(*it);
            m_infos.erase(it);
            return info;
        }
    }
    return std::nullopt;
}

InversionComponent& InversionComponent::operator+=(const InversionComponent& other)
{
    const std::vector<InversionInfo> copy = other.m_infos; // the other may be this component
    m_infos.insert(m_infos.end(), copy.begin(), copy.end());
    return *this;
}

InversionComponent InversionComponent::operator+(const InversionComponent& other) const
{
    InversionComponent result(*this);
    result += other;
    return result;
}

bool InversionComponent::configure(const Properties* properties)
{
    // Null leaves the records as they are, whereas a block without sub-blocks empties them.
    if (!properties)
        return true;
    m_infos.clear();
    for (const Properties* block : properties->subProperties())
    {
        InversionInfo info;
        info.identifier = block->name();
        // A block without an operation name is skipped, and the blocks after it are still read.
        if (!block->param("operation_name", info.operationName))
            continue;
        if (const Properties* config = block->subProperties("config"))
            info.config = *config;
        if (const Properties* context = block->subProperties("context"))
            info.context = *context;
        m_infos.push_back(std::move(info));
    }
    return true;
}

void InversionComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    // Written oldest first, since the position decides which record of an identifier is the
    // latest.
    for (const auto& info : m_infos)
    {
        Properties* block = properties->addSubProperties(info.identifier);
        block->setParam("operation_name", info.operationName);
        if (!info.config.isEmpty())
            block->addSubProperties("config")->copyFrom(info.config);
        if (info.context && !info.context->isEmpty())
            block->addSubProperties("context")->copyFrom(*info.context);
    }
}

} // namespace Ravelith::ML
