/*
 * Picks a random subset of the configured axes and hands it to the wrapped AxisFlipOperation. The
 * candidates stay in p_axes, while each draw overwrites the inner list, so one call's choice does
 * not narrow the next.
 */
#include <RavelithML/operations/random/RandomAxisFlipOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/AxisWords.h>

#include <memory>
#include <utility>

namespace Ravelith::ML {

RandomAxisFlipOperation::RandomAxisFlipOperation(std::vector<std::string> axes, double probability)
    : RandomOperation<AxisFlipOperation>("RandomAxisFlipOperation", std::make_unique<AxisFlipOperation>(axes),
                                         probability)
    , p_axes("axes", {}, this, ParamRequired::Yes, "flip_axes")
{
    p_axes.setValue(axes);
    setRandomizedParameters({&m_operation->p_axes});
}

RandomAxisFlipOperation::~RandomAxisFlipOperation() = default;

bool RandomAxisFlipOperation::configure(const Properties& properties)
{
    if (!RandomOperation<AxisFlipOperation>::configure(properties))
        return false;
    // An empty text means the words are accepted; otherwise the text is recorded as the reason for
    // the refusal.
    if (const std::string refusal = axisWordsRefusal(p_axes.name(), p_axes.value()); !refusal.empty())
    {
        valueRefused(refusal);
        return false;
    }
    return true;
}

void RandomAxisFlipOperation::randomizeOperation(const DataElement* /*element*/)
{
    auto& generator = randomGenerator();
    std::vector<std::string> taken;
    // For x, y and z, draws of 0, 1, 0 take x and z. All three are passed over with chance 1/8,
    // which leaves an empty list.
    for (const auto& axis : p_axes.value())
        if (generator.getUniformInteger<int>(0, 1) == 0)
            taken.push_back(axis);
    m_operation->p_axes.setValue(taken);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomAxisFlipOperation);
