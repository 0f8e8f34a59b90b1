#include <RavelithML/operations/labelmaps/InverseOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <unordered_set>
#include <vector>

namespace Ravelith::ML {

namespace {

constexpr const char* inverseCategory = "InverseOperation";

/// The element's first component that is exactly an InversionComponent (derived types do not count), or null.
InversionComponent* inversionComponentOf(DataElement& element)
{
    return element.content() ? element.components().get<InversionComponent>() : nullptr;
}

/// Makes `held` the operation of the record, configured from it: a new one when none is held or the held one has
/// another name; false when no factory makes it or it refuses the record's properties.
bool readyOperation(std::shared_ptr<Operation>& held, const InversionComponent::InversionInfo& info)
{
    const Operation::Specs specs = info.toSpecs();
    if (!held || held->name() != specs.name)
    {
        held = std::shared_ptr<Operation>(Operation::createFromFactories(specs));
        if (!held)
            return false;
    }
    return held->configure(specs.properties);
}

} // namespace

InverseOperation::InverseOperation(const std::string& identifier)
    : Operation("InverseOperation", Everything)
    , target_identifier("target_identifier", "", this, ParamRequired::Yes)
{
    target_identifier.setValue(identifier);
}

InverseOperation::~InverseOperation()
{
    m_foundComponents.clear();
    m_heldOperation.reset();
}

bool InverseOperation::configure(const Properties& properties)
{
    if (!Operation::configure(properties))
        return false;
    if (target_identifier.value().empty())
    {
        configFailed("target_identifier");
        return false;
    }
    return true;
}

Properties InverseOperation::configuration() const
{
    return Operation::configuration();
}

void InverseOperation::setComputingDevice(ComputingDevice device)
{
    Operation::setComputingDevice(device);
    if (m_heldOperation)
        m_heldOperation->setComputingDevice(device);
}

bool InverseOperation::setupInverseOperationByIdentifier(DataItem& item, const std::string& identifier)
{
    m_foundComponents.clear();
    const auto selection = selectedFields(item);
    for (const auto& [name, element] : item.elements())
    {
        if (!element || !selection.count(name))
            continue;
        InversionComponent* component = inversionComponentOf(*element);
        if (component && component->hasInversion(identifier))
            m_foundComponents.push_back(component);
    }
    if (m_foundComponents.empty())
    {
        Log::write(Log::Warning, inverseCategory,
                   "No InversionComponent found with record identifier '{}' in any processed elements", identifier);
        return false;
    }

    const InversionComponent::InversionInfo* info = m_foundComponents.front()->getInversionInfo(identifier);
    if (!info)
        return false;
    target_identifier.setValue(identifier);
    return readyOperation(m_heldOperation, *info);
}

void InverseOperation::process(DataItem& item)
{
    const std::string identifier = target_identifier.value();
    // The held operation runs on the elements that hold records alone: this operation names the fields of its
    // "apply_to" that the item does not hold.
    reportApplyTo(item, false);
    if (!setupInverseOperationByIdentifier(item, identifier))
        throwOperationError("Failed to find operation with record identifier '" + identifier + "' to invert");
    if (!m_heldOperation)
        throwOperationError("No inverse operation found");

    // Each element is undone by its own latest record, and an element without one is left as it is: the elements
    // whose latest records agree run together, group after group in item order, within the selection that the held
    // operation makes by its own policy (or this operation's "apply_to").
    const auto selection = selectedFields(item);
    std::vector<std::string> pending;
    for (const auto& [name, element] : item.elements())
        if (element && selection.count(name))
            if (InversionComponent* component = inversionComponentOf(*element);
                component && component->hasInversion(identifier))
                pending.push_back(name);
    const auto latestRecord = [&](const std::string& name) -> const InversionComponent::InversionInfo* {
        DataElement* element = item.get(name);
        InversionComponent* component = element ? inversionComponentOf(*element) : nullptr;
        return component ? component->getInversionInfo(identifier) : nullptr;
    };

    for (bool first = true; !pending.empty(); first = false)
    {
        const InversionComponent::InversionInfo* front = latestRecord(pending.front());
        if (!front)
            break;
        const InversionComponent::InversionInfo record = *front;
        if (!first && !readyOperation(m_heldOperation, record))
            throwOperationError("Failed to find operation with record identifier '" + identifier + "' to invert");
        m_heldOperation->setApplyTo(m_applyTo);
        const auto heldSelection = m_heldOperation->selectedFields(item);
        std::unordered_set<std::string> group;
        std::vector<std::string> rest;
        for (const std::string& name : pending)
        {
            const InversionComponent::InversionInfo* latest = latestRecord(name);
            if (latest && *latest != record)
                rest.push_back(name);
            else if (latest && heldSelection.count(name))
                group.insert(name);
        }
        pending = std::move(rest);
        if (group.empty())
            continue;
        m_heldOperation->setApplyTo(std::move(group));

        // The held operation empties its one-shot hooks when its run ends; an operation whose own process() does
        // not would keep the hook, so it turns inert once this run is over, however the run ends.
        auto active = std::make_shared<bool>(true);
        struct Deactivate
        {
            std::shared_ptr<bool> flag;
            ~Deactivate() { *flag = false; }
        } deactivate{active};

        m_heldOperation->addOneShotPostProcessHook([identifier, active](Operation&, DataElement* element) {
            if (!*active || !element)
                return;
            InversionComponent* component = inversionComponentOf(*element);
            if (!component || !component->hasInversion(identifier))
                return;
            if (component->popInversionInfo(identifier))
                Log::write(Log::Debug, inverseCategory, "Popped inversion info for identifier '{}' from element",
                           identifier);
            else
                Log::write(Log::Error, inverseCategory, "Failed to pop inversion info for identifier '{}' from element",
                           identifier);
        });
        m_heldOperation->process(item);
    }
}

std::shared_ptr<SharedImageSet> InverseOperation::process(std::shared_ptr<SharedImageSet> images)
{
    if (!images)
        return nullptr;
    DataItem item;
    item.set("sis", std::move(images));
    process(item);
    auto* element = dynamic_cast<SISBasedElement*>(item.get("sis"));
    return element ? element->sis() : nullptr;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(InverseOperation);
