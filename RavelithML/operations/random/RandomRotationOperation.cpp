/*
 * Turns a symmetric range of angles into concrete angles for the wrapped rotation. The range has
 * its own reading and writing code because it may be given as three numbers or as one, which
 * stands for the z axis. Configuration runs the base class first and stores the range only after
 * it has been parsed and found finite. The draw then reads that range and the element's dimension.
 */
#include <RavelithML/operations/random/RandomRotationOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Log.h>

#include <memory>

namespace Ravelith::ML {

RandomRotationOperation::RandomRotationOperation(const Eigen::Vector3d& anglesRange, bool adjustSize, bool applyNow,
                                                 double probability)
    : RandomOperation<RotationOperation>("RandomRotationOperation",
                                         std::make_unique<RotationOperation>(Eigen::Vector3d::Zero(), adjustSize,
                                                                             applyNow),
                                         probability)
    , p_anglesRange("angles_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
{
    p_anglesRange.setFiniteOnly();
    p_anglesRange.setValue(anglesRange);
    // Marks the range as handled by configure() and configuration() below, which accept the short
    // form.
    setManuallyConfiguredParameters({&p_anglesRange});
    // The angles are drawn in single precision.
    setDrawnFrom<float>(p_anglesRange, m_operation->p_angles);
    setRandomizedParameters({&m_operation->p_angles});
}

RandomRotationOperation::~RandomRotationOperation() = default;

bool RandomRotationOperation::configure(const Properties& properties)
{
    if (!RandomOperation<RotationOperation>::configure(properties))
        return false;
    const std::string& key = p_anglesRange.name();
    Eigen::Vector3d range = Eigen::Vector3d::Zero();
    double aboutZ = 0.0;
    // The three-number form is tried first and the single number only when that fails. A plain 30
    // thus becomes (0, 0, 30), a rotation about z alone.
    if (!properties.param(key, range))
    {
        if (!properties.param(key, aboutZ))
        {
            configFailed(key);
            // An absent key and an unreadable value both fail the configuration, but only the
            // unreadable value gets the extra log message.
            if (properties.contains(key))
                Log::write(Log::Error, logCategory(), "{}", unparsableMessage(properties, key, 3, true));
            return false;
        }
        range = Eigen::Vector3d(0.0, 0.0, aboutZ);
    }
    // Checked before the value is stored, so a non-finite entry leaves the previous range in
    // p_anglesRange.
    if (!range.allFinite())
    {
        nonFiniteValue(properties, key);
        return false;
    }
    p_anglesRange.setValue(range);
    return true;
}

Properties RandomRotationOperation::configuration() const
{
    Properties result = RandomOperation<RotationOperation>::configuration();
    // Adds the range to the base result by hand, as the counterpart of the manual reading in
    // configure().
    p_anglesRange.configuration(&result);
    return result;
}

void RandomRotationOperation::randomizeOperation(const DataElement* element)
{
    if (!element)
        return;
    const Eigen::Vector3d& range = p_anglesRange.value();
    auto& generator = randomGenerator();
    auto draw = [&](int axis) {
        return static_cast<double>(generator.getUniformReal<float>(static_cast<float>(-range[axis]),
                                                                   static_cast<float>(range[axis])));
    };
    Eigen::Vector3d angles = Eigen::Vector3d::Zero();
    // Planar data consumes one random number and volumes three, in the order x, y, z. That order
    // decides which angle a seeded sequence yields, and the x and y angles of planar data stay 0.
    if (element->dimension() > 2)
    {
        angles.x() = draw(0);
        angles.y() = draw(1);
    }
    angles.z() = draw(2);
    m_operation->p_angles.setValue(angles);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomRotationOperation);
