/*
 * Deletes named elements from a data item. The names come from the base's apply_to selection,
 * which the constructor fills, and the work happens in the item-level process; the overloads for
 * single sets throw, as they have no item to remove from.
 */
#include <RavelithML/operations/channels/RemoveOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/operations/OperationRegistration.h>

namespace Ravelith::ML {

RemoveOperation::RemoveOperation(const std::unordered_set<std::string>& fields)
    : Operation("RemoveOperation", Everything)
{
    setApplyTo(fields);
}

RemoveOperation::~RemoveOperation() = default;

void RemoveOperation::process(DataItem& item)
{
    // Without a selection nothing is removed: the call warns and leaves the item as it was.
    if (!applyTo())
    {
        warnOperationUnexpectedBehaviour(
            "No field to remove was specified. Use e.g. 'apply_to': ['field_to_remove_1', field_to_remove_2]");
        return;
    }
    for (const std::string& name : *applyTo())
    {
        // A missing name produces a warning, and the loop goes on with the remaining names.
        if (item.contains(name))
            item.pop(name);
        else
            warnOperationUnexpectedBehaviour("field '" + name + "' not found in DataItem.");
    }
}

std::shared_ptr<SharedImageSet> RemoveOperation::process(std::shared_ptr<SharedImageSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<KeypointSet> RemoveOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<BoundingBoxSet> RemoveOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RemoveOperation);
