#pragma once

// The neighbour terms of the boundary test, shared by the files that instantiate its two forms.
#include <Eigen/Core>

namespace Ravelith::ML::BoundaryTest {

/// The six face neighbours in the order the sums take them apart: −x, +x, −y, +y, −z, +z.
inline const Eigen::Vector3i kOffsets[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

} // namespace Ravelith::ML::BoundaryTest
