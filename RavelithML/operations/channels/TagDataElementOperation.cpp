/*
 * Sets or clears the target tag on named elements of an item. The direction is fixed at
 * construction by the two subclasses registered at the end, which share this one process().
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/channels/TagDataElementOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/MarkAsTargetOperation.h>
#include <RavelithML/operations/channels/UnmarkAsTargetOperation.h>

namespace Ravelith::ML {

TagDataElementOperation::TagDataElementOperation(const std::vector<std::string>& fields, bool tag)
    : Operation("TagDataElementOperation", Everything)
    , m_removeTag(!tag)
{
    // Going through a set drops duplicate names and makes the lookup in process() independent of
    // the order given.
    setApplyTo(std::unordered_set<std::string>(fields.begin(), fields.end()));
}

TagDataElementOperation::~TagDataElementOperation() = default;

void TagDataElementOperation::process(DataItem& item)
{
    if (!applyTo())
    {
        warnOperationUnexpectedBehaviour("No active fields have been specified");
        return;
    }
    reportApplyTo(item, false);
    for (auto& [name, element] : item.elements())
    {
        // Entries without an element are skipped before the name lookup, so the tag calls below
        // have an object.
        if (!element || applyTo()->count(name) == 0)
            continue;
        if (m_removeTag)
            element->untagAsTarget();
        else
            element->tagAsTarget();
    }
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(MarkAsTargetOperation);
RAVELITH_REGISTER_OPERATION(UnmarkAsTargetOperation);
