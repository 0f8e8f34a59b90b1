#pragma once

#include <Eigen/Core>

namespace Ravelith::ML {

/// A box of voxels: the index of its first voxel and its size along x, y and z (z is 1 in a 2-D image).
/// The absence of a box is an empty std::optional<RegionOfInterest>.
struct RegionOfInterest
{
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i extent = Eigen::Vector3i::Zero();

    bool operator==(const RegionOfInterest& other) const { return offset == other.offset && extent == other.extent; }
    bool operator!=(const RegionOfInterest& other) const { return !(*this == other); }
};

} // namespace Ravelith::ML
