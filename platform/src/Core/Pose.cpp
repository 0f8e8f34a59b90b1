/*
 * Builds 4x4 rigid transforms from a translation and three angles in degrees, taking each angle's
 * sine and cosine from a helper that keeps quarter turns free of rounding.
 */
#include <Ravelith/Core/Pose.h>

#include <Eigen/Core>

#include <cmath>

namespace Ravelith::Pose {

namespace {

/// Sine and cosine of an angle in degrees, exact at whole multiples of 90 degrees.
void sinCos(double degrees, double& s, double& c)
{
    const double quarters = degrees / 90.0;
    if (std::isfinite(quarters) && quarters == std::round(quarters))
    {
        // Brings negative turns into 0..3: -90 degrees is -1 quarter, fmod keeps -1, adding 4
        // gives 3, so s = -1 and c = 0.
        const long long q = static_cast<long long>(std::fmod(std::round(quarters), 4.0) + 4.0) % 4;
        static constexpr double kSin[4] = {0.0, 1.0, 0.0, -1.0};
        static constexpr double kCos[4] = {1.0, 0.0, -1.0, 0.0};
        s = kSin[q];
        c = kCos[q];
        return;
    }
    const double radians = degrees * M_PI / 180.0;
    s = std::sin(radians);
    c = std::cos(radians);
}

} // namespace

Eigen::Matrix4d eulerToMat(const Eigen::Vector3d& translation, const Eigen::Vector3d& degrees)
{
    double s[3], c[3];
    for (int a = 0; a < 3; ++a)
        sinCos(degrees[a], s[a], c[a]);
    Eigen::Matrix3d rx, ry, rz;
    rx << 1, 0, 0, 0, c[0], -s[0], 0, s[0], c[0];
    ry << c[1], 0, s[1], 0, 1, 0, -s[1], 0, c[1];
    rz << c[2], -s[2], 0, s[2], c[2], 0, 0, 0, 1;
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // The rightmost factor acts first: a point turns about x, then y, then z, all fixed axes.
    m.block<3, 3>(0, 0) = rz * ry * rx;
    m.block<3, 1>(0, 3) = translation;
    return m;
}

} // namespace Ravelith::Pose
