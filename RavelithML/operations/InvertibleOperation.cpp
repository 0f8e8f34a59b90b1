/*
 * Hooks the recording of inverses into the run of an operation: a hook added by the constructor
 * files the inverse with the element before its content is processed, and does nothing while the
 * record identifier is empty.
 */
#include <RavelithML/operations/InvertibleOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/operations/InversionComponent.h>

#include <Ravelith/Data/DataComponentList.h>

namespace Ravelith::ML {

InvertibleOperation::InvertibleOperation(std::string name, ProcessingPolicy policy) : Operation(std::move(name), policy)
{
    addPreProcessHook([](Operation& operation, DataElement* element) {
        if (!operation.recordIdentifier().empty())
            recordOperationForInversion(operation, element);
    });
}

void recordOperationForInversion(Operation& operation, DataElement* element)
{
    element->components().getOrCreate<InversionComponent>().recordInversion(operation);
}

} // namespace Ravelith::ML
