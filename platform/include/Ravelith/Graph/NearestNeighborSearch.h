#pragma once

#include <Eigen/Core>

#include <vector>

namespace Ravelith {

/// The nearest neighbours of every point among a set of points, by Euclidean distance, found by comparing every
/// pair (quadratic in the number of points).
class NearestNeighborSearch
{
public:
    NearestNeighborSearch() = default;

    /// Fills `indices` with one list per rank r from 0 to count - 1, each holding one entry per point: the index of
    /// that point's r-th nearest neighbour. Rank 0 is the point itself; among equally distant points the lower
    /// index ranks first. With `distances`, the same layout holds the distances. At most as many ranks as there are
    /// points are filled; a count of 0 or less gives no lists. Returns whether all `count` ranks were filled.
    bool findNearestNeighbors(const std::vector<Eigen::Vector3d>& points, int count,
                              std::vector<std::vector<int>>& indices,
                              std::vector<std::vector<double>>* distances = nullptr) const;
};

} // namespace Ravelith
