#pragma once

#include <Ravelith/Core/EigenFwd.h>

namespace Ravelith::Pose {

/// The rigid transformation x -> R·x + t as a 4x4 matrix, R the rotation by the Euler angles in degrees: first
/// about x, then about y, then about z (R = Rz·Ry·Rx), each right-handed (counter-clockwise looking down the
/// axis towards the origin). Whole multiples of 90 degrees give exact entries 0 and ±1.
EigenFwd::Matrix4d eulerToMat(const EigenFwd::Vector3d& translation, const EigenFwd::Vector3d& degrees);

} // namespace Ravelith::Pose
