/*
 * Works on a whole data item: the two name lists are walked in parallel, and each element found is
 * deep-cloned and stored in the same item under its paired name. The list lengths are compared on
 * each run, since both parameters can be set again after construction. The overloads for single
 * sets only throw, because a set on its own has no field names to look up.
 */
#include <RavelithML/operations/labelmaps/CopyOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/operations/OperationRegistration.h>

namespace Ravelith::ML {

CopyOperation::CopyOperation(const std::vector<std::string>& source, const std::vector<std::string>& target)
    : Operation("CopyOperation", Everything)
    , p_source("source", {}, this, ParamRequired::Yes)
    , p_target("target", {}, this, ParamRequired::Yes)
{
    p_source.setValue(source);
    p_target.setValue(target);
}

CopyOperation::~CopyOperation() = default;

void CopyOperation::process(DataItem& item)
{
    const auto& source = p_source.value();
    const auto& target = p_target.value();
    if (source.size() != target.size())
        throwOperationError("Source names and target names do not have the same size");
    for (size_t i = 0; i < source.size(); ++i)
    {
        if (!item.contains(source[i]))
        {
            warnOperationUnexpectedBehaviour("Data item does not contain the field " + source[i]);
            continue;
        }
        // Tested against the item as it stands in this round: with sources {a, a} and targets {b,
        // b}, the second round throws because the first has already added b.
        if (item.contains(target[i]))
            throwOperationError("Data item already contains the field " + target[i]);
        std::shared_ptr<DataElement> copy = item.get(source[i])->clone(DataElement::DeepCopy);
        item.set(target[i], std::move(copy));
    }
}

std::shared_ptr<SharedImageSet> CopyOperation::process(std::shared_ptr<SharedImageSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<KeypointSet> CopyOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<BoundingBoxSet> CopyOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(CopyOperation);
