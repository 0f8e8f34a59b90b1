/*
 * Moves elements of a data item to new names, pairing source[i] with target[i]. The pairs are
 * handled one after another on the live item, so each one sees the effect of those before it. Two
 * switches decide whether a missing source or an occupied target throws or just warns.
 */
#include <RavelithML/operations/channels/RenameOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/operations/OperationRegistration.h>

namespace Ravelith::ML {

RenameOperation::RenameOperation(const std::vector<std::string>& source, const std::vector<std::string>& target,
                                 bool throwErrorOnMissingSource, bool throwErrorOnExistingTarget)
    : Operation("RenameOperation", Everything)
    , p_source("source", {}, this, ParamRequired::Yes)
    , p_target("target", {}, this, ParamRequired::Yes)
    , p_throwErrorOnMissingSource("throw_error_on_missing_source", true, this, ParamRequired::No)
    , p_throwErrorOnExistingTarget("throw_error_on_existing_target", true, this, ParamRequired::No)
{
    p_source.setValue(source);
    p_target.setValue(target);
    p_throwErrorOnMissingSource.setValue(throwErrorOnMissingSource);
    p_throwErrorOnExistingTarget.setValue(throwErrorOnExistingTarget);
}

RenameOperation::~RenameOperation() = default;

void RenameOperation::process(DataItem& item)
{
    const std::vector<std::string> source = p_source.value();
    const std::vector<std::string> target = p_target.value();
    // Checked before the loop, so that lists of unequal length change nothing and target[i] stays
    // in range.
    if (source.size() != target.size())
        throwOperationError("Old names and new names do not have the same size");
    // Order matters for chains. Renaming b to c and then a to b works, since b is free by the
    // second step; the reverse order meets an occupied b first.
    for (size_t i = 0; i < source.size(); ++i)
    {
        if (!item.contains(source[i]))
        {
            const std::string message = "Data item does not contain the field " + source[i];
            if (p_throwErrorOnMissingSource.value())
                throwOperationError(message);
            warnOperationUnexpectedBehaviour(message);
            continue;
        }
        // Unlike a missing source, an occupied target does not skip the pair: after the warning
        // the rename still goes ahead. Equal source and target names also count as occupied.
        if (item.contains(target[i]))
        {
            const std::string message = "Data item already contains the field " + target[i];
            if (p_throwErrorOnExistingTarget.value())
                throwOperationError(message);
            warnOperationUnexpectedBehaviour(message);
        }
        std::shared_ptr<DataElement> element = item.pop(source[i]);
        item.set(target[i], std::move(element));
    }
}

std::shared_ptr<SharedImageSet> RenameOperation::process(std::shared_ptr<SharedImageSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<KeypointSet> RenameOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<BoundingBoxSet> RenameOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RenameOperation);
