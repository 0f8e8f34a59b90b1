/*
 * Wraps the intensity inversion so that the base class's probability gate alone decides whether a
 * run inverts.
 */
#include <RavelithML/operations/random/RandomInvertOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <memory>

namespace Ravelith::ML {

RandomInvertOperation::RandomInvertOperation(double probability)
    : RandomOperation<InvertOperation>("RandomInvertOperation", std::make_unique<InvertOperation>(), probability)
{
    setRandomizedParameters({});
}

RandomInvertOperation::~RandomInvertOperation() = default;

// Overridden as a no-op: once the gate has passed, the inner operation has no parameter to redraw.
void RandomInvertOperation::randomizeOperation(const DataElement* /*element*/) {}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomInvertOperation);
