/*
 * Finds each point's nearest neighbours by comparing it with all others, so the time grows with
 * the square of the point count. Results are laid out by rank first: indices[r][i] is the
 * neighbour of rank r of point i.
 */
#include <Ravelith/Graph/NearestNeighborSearch.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace Ravelith {

bool NearestNeighborSearch::findNearestNeighbors(const std::vector<Eigen::Vector3d>& points, int count,
                                                 std::vector<std::vector<int>>& indices,
                                                 std::vector<std::vector<double>>* distances) const
{
    indices.clear();
    if (distances)
        distances->clear();
    const int n = static_cast<int>(points.size());
    if (count <= 0)
        return false;
    // There are no more ranks than points. Asking for 5 among 3 points fills 3 ranks and returns
    // false; no points at all give empty results.
    const int ranks = std::min(count, n);
    indices.assign(static_cast<size_t>(ranks), std::vector<int>(static_cast<size_t>(n)));
    if (distances)
        distances->assign(static_cast<size_t>(ranks), std::vector<double>(static_cast<size_t>(n)));

#pragma omp parallel if (std::int64_t(n) * n > 65536)
    {
        // (squared distance, index) of every other point; the point itself is rank 0 whatever else coincides.
        std::vector<std::pair<double, int>> others;
        others.reserve(static_cast<size_t>(n > 0 ? n - 1 : 0));
#pragma omp for schedule(static)
        // Each pass writes column i alone, so threads share the output without a lock. They start
        // from 257 points: 256 squared is exactly 65536.
        for (int i = 0; i < n; ++i)
        {
            others.clear();
            for (int j = 0; j < n; ++j)
                if (j != i)
                {
                    // A point with a NaN coordinate is farther than any other, so that the order stays strict.
                    const double d = (points[size_t(j)] - points[size_t(i)]).squaredNorm();
                    others.emplace_back(std::isnan(d) ? std::numeric_limits<double>::infinity() : d, j);
                }
            // Rank 0 is the point itself, so ranks - 1 others are needed.
            const auto middle = others.begin() + (ranks - 1);
            // Pairs compare by distance, then index: equally distant points come out lowest index
            // first.
            std::partial_sort(others.begin(), middle, others.end());
            indices[0][size_t(i)] = i;
            if (distances)
                (*distances)[0][size_t(i)] = 0.0;
            for (int r = 1; r < ranks; ++r)
            {
                indices[size_t(r)][size_t(i)] = others[size_t(r - 1)].second;
                if (distances)
                    (*distances)[size_t(r)][size_t(i)] = std::sqrt(others[size_t(r - 1)].first);
            }
        }
    }
    return ranks == count;
}

} // namespace Ravelith
