/*
 * Exchanges two elements of a data item between their field names. The fields are the two active
 * ones or, when none are set, the first image that is not a target and the first that is. The
 * checks come before the swap, so an error leaves the elements where they were.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/channels/SwapImageAndLabelsOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <optional>
#include <utility>

namespace Ravelith::ML {

SwapImageAndLabelsOperation::SwapImageAndLabelsOperation() : Operation("SwapImageAndLabelsOperation", Everything) {}

SwapImageAndLabelsOperation::~SwapImageAndLabelsOperation() = default;

void SwapImageAndLabelsOperation::process(DataItem& item)
{
    std::optional<std::string> a, b;
    if (applyTo() && !applyTo()->empty())
    {
        if (applyTo()->size() != 2)
            throwOperationError("Two (or zero) active fields must be specified operation - will not do anything");
        for (const std::string& name : *applyTo())
        {
            if (!item.get(name))
                throwOperationError("input does not have an element with the field '" + name + "'");
            (a ? b : a) = name;
        }
    }
    else
    {
        // One image of each kind is needed. With ct (not a target), mr (not a target) and seg (a
        // target) visited in that order, a is ct, mr gets the warning and b is seg. Two images
        // that are both no targets end in the error below.
        for (const auto& [name, element] : item.elements())
        {
            if (!element || element->type() != ElementType::Image)
                continue;
            if (!element->isTarget() && !a)
                a = name;
            else if (element->isTarget() && !b)
                b = name;
            else
                warnOperationUnexpectedBehaviour("More than 2 images specified - only considering the first two.");
        }
    }
    if (!a || !b)
        throwOperationError("No image/label could be swapped - check your DataItem.");
    auto& elements = item.elements();
    std::swap(elements[*a], elements[*b]);
}

// A swap needs two fields of an item, and these overloads see a single element, so they just
// throw.
std::shared_ptr<SharedImageSet> SwapImageAndLabelsOperation::process(std::shared_ptr<SharedImageSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<KeypointSet> SwapImageAndLabelsOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<BoundingBoxSet> SwapImageAndLabelsOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SwapImageAndLabelsOperation);
