/*
 * Tests the neighbour search against hand-computed rankings, odd counts and a brute-force
 * reference. Results are laid out by rank first and point second, so indices[r][i] is the
 * neighbour of rank r of point i. Rank 0 is the point itself and counts towards the requested
 * number.
 */
#include <Ravelith/Graph/NearestNeighborSearch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Ravelith;

namespace {

using Lists = std::vector<std::vector<int>>;

// Places points on the x axis, so distances can be read off as differences of the inputs.
std::vector<Eigen::Vector3d> line(std::vector<double> xs)
{
    std::vector<Eigen::Vector3d> points;
    for (double x : xs)
        points.emplace_back(x, 0, 0);
    return points;
}

} // namespace

TEST(NearestNeighborSearch, RanksByDistanceThenIndex)
{
    // Points at x = 0, 3, 1 and 5; point 1 has two neighbours at distance 2 (points 2 and 3): 2 first.
    const auto points = line({0, 3, 1, 5});
    Lists indices;
    std::vector<std::vector<double>> distances;
    EXPECT_TRUE(NearestNeighborSearch().findNearestNeighbors(points, 3, indices, &distances));
    // Read by column: the last point, at x = 5, has itself, then point 1 at distance 2, then point
    // 2 at distance 4.
    EXPECT_EQ(indices, (Lists{{0, 1, 2, 3}, {2, 2, 0, 1}, {1, 3, 1, 2}}));
    EXPECT_EQ(distances, (std::vector<std::vector<double>>{{0, 0, 0, 0}, {1, 2, 1, 2}, {3, 2, 2, 4}}));

    // Equal distances: the lower index first; rank 0 is the point itself even where another point coincides.
    const auto ties = line({1, 0, 2, 1});
    EXPECT_TRUE(NearestNeighborSearch().findNearestNeighbors(ties, 4, indices));
    // Point 3 shares x = 1 with point 0, yet comes first in its own column; point 0 follows at
    // distance 0, then 1 and 2, both at distance 1.
    EXPECT_EQ(indices, (Lists{{0, 1, 2, 3}, {3, 0, 0, 0}, {1, 3, 3, 1}, {2, 2, 1, 2}}));
}

TEST(NearestNeighborSearch, CountsOutsideThePoints)
{
    const auto points = line({0, 1, 2});
    // Starts with a leftover value, so the empty result proves that the output is cleared on
    // failure.
    Lists indices{{9}};
    EXPECT_FALSE(NearestNeighborSearch().findNearestNeighbors(points, 0, indices));
    EXPECT_TRUE(indices.empty());
    EXPECT_FALSE(NearestNeighborSearch().findNearestNeighbors(points, -2, indices));
    EXPECT_TRUE(indices.empty());
    EXPECT_FALSE(NearestNeighborSearch().findNearestNeighbors(points, 5, indices)) << "only three ranks exist";
    // The call reports false, but the ranks that do exist are still filled in.
    EXPECT_EQ(indices, (Lists{{0, 1, 2}, {1, 0, 1}, {2, 2, 0}}));
    EXPECT_FALSE(NearestNeighborSearch().findNearestNeighbors({}, 2, indices));
    EXPECT_TRUE(indices.empty());

    // A NaN coordinate ranks last instead of breaking the order.
    auto withNan = line({0, 1, 2});
    withNan[1].x() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(NearestNeighborSearch().findNearestNeighbors(withNan, 3, indices));
    EXPECT_EQ(indices[1][0], 2);
    EXPECT_EQ(indices[2][0], 1);
}

TEST(NearestNeighborSearch, ManyPointsMatchAPlainSearch)
{
    // Enough points for the parallel path; the plain search below is the reference.
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < 400; ++i)
        points.emplace_back(std::fmod(i * 7.31, 13.0), std::fmod(i * 3.17, 5.0), i % 4);
    Lists indices;
    ASSERT_TRUE(NearestNeighborSearch().findNearestNeighbors(points, 4, indices));
    for (int i = 0; i < 400; ++i)
    {
        std::vector<std::pair<double, int>> all;
        for (int j = 0; j < 400; ++j)
            if (j != i)
                all.emplace_back((points[j] - points[i]).squaredNorm(), j);
        std::sort(all.begin(), all.end());
        ASSERT_EQ(indices[0][i], i);
        // The reference leaves out the point itself, so its element 0 corresponds to rank 1.
        for (int r = 1; r < 4; ++r)
            ASSERT_EQ(indices[r][i], all[r - 1].second) << i << " rank " << r;
    }
}
