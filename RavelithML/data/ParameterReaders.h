#pragma once

#include <Eigen/Core>

#include <string>

namespace Ravelith {
class Properties;
} // namespace Ravelith

namespace Ravelith::ML::detail {

/// Reads the parameter as three integers, two integers (third taken from fallback) or one integer (repeated).
/// False, with out untouched, when none of the three forms reads.
bool readVec3iOrVec2iOrScalar(const Properties& properties, const std::string& name, Eigen::Vector3i& out,
                              const Eigen::Vector3i& fallback);
/// As readVec3iOrVec2iOrScalar, for doubles.
bool readVec3OrVec2OrScalar(const Properties& properties, const std::string& name, Eigen::Vector3d& out,
                            const Eigen::Vector3d& fallback);

} // namespace Ravelith::ML::detail
