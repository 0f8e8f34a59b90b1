/*
 * Draws a gamma in single precision from an interval centred on 1 and puts it into the wrapped
 * gamma correction, which the base class then runs on the item.
 */
#include <RavelithML/operations/random/RandomGammaCorrectionOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <memory>

namespace Ravelith::ML {

RandomGammaCorrectionOperation::RandomGammaCorrectionOperation(double randomRange, double probability)
    : RandomOperation<GammaCorrectionOperation>("RandomGammaCorrectionOperation",
                                                std::make_unique<GammaCorrectionOperation>(1.0), probability)
    , p_randomRange("random_range", 0.0, this, ParamRequired::Yes)
{
    p_randomRange.setFiniteOnly();
    p_randomRange.setValue(randomRange);
    // The gamma is drawn in single precision.
    setDrawnFrom<float>(p_randomRange, m_operation->p_gamma);
    // Needs random_range registered already, since the base class looks through the wrapper's own
    // keys to decide which inner ones stay without effect.
    setRandomizedParameters({&m_operation->p_gamma});
}

RandomGammaCorrectionOperation::~RandomGammaCorrectionOperation() = default;

void RandomGammaCorrectionOperation::randomizeOperation(const DataElement* /*element*/)
{
    const float range = static_cast<float>(p_randomRange.value());
    // A range of 0.3 gives a gamma in [0.7, 1.3]; 0 leaves only 1.
    const float gamma = randomGenerator().getUniformReal<float>(1.0f - range, range + 1.0f);
    m_operation->p_gamma.setValue(static_cast<double>(gamma));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomGammaCorrectionOperation);
