/*
 * Turns the axis word of a conversion into an index and raises errors through the calling
 * operation, which also refuses points and boxes.
 */
#include <RavelithML/operations/orientation/SliceVolumeConversion.h>

#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/orientation/AxisWords.h>

namespace Ravelith::ML {

int conversionAxis(const Operation& operation, const std::string& word)
{
    const int axis = axisOfWord(word);
    // A negative index marks an unknown word and must not reach the callers as an axis.
    if (axis < 0)
        operation.throwOperationError("Incorrect axis parameter (must be 'x', 'y' or 'z')");
    return axis;
}

void refuseConversionOfPoints(const Operation& operation)
{
    operation.throwOperationError("This operation does not support points yet.");
}

void refuseConversionOfBoxes(const Operation& operation)
{
    operation.throwOperationError("This operation does not support bounding boxes yet.");
}

} // namespace Ravelith::ML
