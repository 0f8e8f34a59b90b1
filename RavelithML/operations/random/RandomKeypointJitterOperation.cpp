/*
 * Adds normal noise to the keypoints in place, after a first pass over the whole set has decided
 * whether z takes part.
 */
#include <RavelithML/operations/random/RandomKeypointJitterOperation.h>

#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/OperationRegistration.h>

namespace Ravelith::ML {

RandomKeypointJitterOperation::RandomKeypointJitterOperation(double offsetStdDev)
    : Operation("RandomKeypointJitterOperation", Everything)
    , p_offsetStdDev("offset_std_dev", 1.0, this, ParamRequired::Yes)
{
    p_offsetStdDev.setFiniteOnly();
    p_offsetStdDev.setValue(offsetStdDev);
}

RandomKeypointJitterOperation::~RandomKeypointJitterOperation() = default;

std::shared_ptr<KeypointSet> RandomKeypointJitterOperation::processPoints(std::shared_ptr<KeypointSet> keypoints) const
{
    // A null set is handed back before the generator is touched.
    if (!keypoints)
        return keypoints;
    // One point off z = 0 in any frame or channel makes the whole set spatial; a NaN z counts as
    // off the plane, because the comparison is negated.
    bool planar = true;
    for (const auto& frame : keypoints->keypoints)
        for (const auto& channel : frame)
            for (const Eigen::Vector3d& point : channel)
                if (!(point.z() == 0.0))
                    planar = false;
    const int coordinates = planar ? 2 : 3;
    // Points draw in frame, channel, point and axis order, so reordering the loops changes the
    // result for a given seed.
    auto& generator = randomGenerator();
    for (auto& frame : keypoints->keypoints)
        for (auto& channel : frame)
            for (Eigen::Vector3d& point : channel)
                for (int axis = 0; axis < coordinates; ++axis)
                    point[axis] += generator.getNormal<double>(0.0, p_offsetStdDev.value());
    return keypoints;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomKeypointJitterOperation);
