#pragma once

#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Reads the retired key "apply_to_label" (a bool) when present: logs its deprecation and sets the processing
/// policy (true: everything, false: everything but labels). False, with the configuration error logged, when
/// its value is not a bool, or a key that the operation reads by code has a value of a shape that it does not take.
/// "processing_policy", read later by Operation::configure, still wins.
inline bool configureApplyToLabel(Operation& operation, const Properties& properties)
{
    if (!properties.contains("apply_to_label"))
        return true;
    if (!operation.shapesTaken(properties))
        return false;
    bool applyToLabel = false;
    if (!properties.param("apply_to_label", applyToLabel))
    {
        operation.configFailed("apply_to_label");
        return false;
    }
    operation.logDeprecatedParam("apply_to_label", "processing_policy");
    operation.setProcessingPolicy(applyToLabel ? Operation::Everything : Operation::EverythingButLabels);
    return true;
}

} // namespace Ravelith::ML
