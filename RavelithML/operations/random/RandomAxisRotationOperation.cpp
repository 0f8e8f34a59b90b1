/*
 * Picks a random subset of the configured axes, draws an angle for each one taken and passes both
 * lists to the wrapped AxisRotationOperation. The lists run in parallel: the angle at a position
 * belongs to the axis at that position.
 */
#include <RavelithML/operations/random/RandomAxisRotationOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/AxisWords.h>

#include <memory>
#include <utility>

namespace Ravelith::ML {

RandomAxisRotationOperation::RandomAxisRotationOperation(std::vector<std::string> axes, double probability)
    : RandomOperation<AxisRotationOperation>("RandomAxisRotationOperation",
                                             std::make_unique<AxisRotationOperation>(axes, std::vector<int>{}),
                                             probability)
    , p_axes("axes", {}, this, ParamRequired::Yes, "rotation_axes")
{
    p_axes.setValue(axes);
    setRandomizedParameters({&m_operation->p_axes, &m_operation->p_angles});
}

RandomAxisRotationOperation::~RandomAxisRotationOperation() = default;

const std::vector<int>& RandomAxisRotationOperation::angles()
{
    // Modulo a full turn, -90 equals 270, 90 equals -270 and -180 equals 180, so each of the three
    // distinct turns has chance 1/3.
    static const std::vector<int> table = {-90, 90, -180, 180, -270, 270};
    return table;
}

bool RandomAxisRotationOperation::configure(const Properties& properties)
{
    if (!RandomOperation<AxisRotationOperation>::configure(properties))
        return false;
    // Runs after the base configuration so that it checks the axes just read.
    if (const std::string refusal = axisWordsRefusal(p_axes.name(), p_axes.value()); !refusal.empty())
    {
        valueRefused(refusal);
        return false;
    }
    return true;
}

void RandomAxisRotationOperation::randomizeOperation(const DataElement* /*element*/)
{
    auto& generator = randomGenerator();
    std::vector<std::string> takenAxes;
    std::vector<int> takenAngles;
    for (const auto& axis : p_axes.value())
    {
        // An axis passed over draws no angle, so the number of draws varies between calls.
        if (generator.getUniformInteger<int>(0, 1) == 1)
            continue;
        takenAxes.push_back(axis);
        // The upper bound 5 is the last index of the table and must change with its length.
        takenAngles.push_back(angles()[generator.getUniformInteger<unsigned long>(0ul, 5ul)]);
    }
    m_operation->p_axes.setValue(takenAxes);
    m_operation->p_angles.setValue(takenAngles);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomAxisRotationOperation);
