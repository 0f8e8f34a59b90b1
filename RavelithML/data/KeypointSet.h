#pragma once

#include <Ravelith/Data/Data.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Data/Selection.h>

#include <Eigen/Core>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Keypoints of a sample, indexed [frame][channel][point]; channel c holds the points of label c + 1.
class KeypointSet : public Data, public Selectable
{
public:
    using Table = std::vector<std::vector<std::vector<Eigen::Vector3d>>>;

    explicit KeypointSet(Table keypoints = {});
    /// One frame per cloud (see pointCloudsToKeypoints).
    explicit KeypointSet(std::vector<PointCloud> clouds);
    explicit KeypointSet(PointCloud cloud);
    KeypointSet(const KeypointSet& other);
    KeypointSet& operator=(const KeypointSet& other);
    /// Leaves the source empty.
    KeypointSet(KeypointSet&& other) noexcept;
    /// Swaps with the source.
    KeypointSet& operator=(KeypointSet&& other) noexcept;
    ~KeypointSet() override;

    /// Exchanges the point tables and the platform data parts; the selections stay.
    void swapWith(KeypointSet& other);

    Kind kind() const override { return UNKNOWN; }
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
    /// The box around every point.
    Geometry::AlignedBox bounds() const override;
    std::string describe() const override { return "KeypointSet"; }
    /// The number of frames.
    int size() const override { return static_cast<int>(keypoints.size()); }

    /// Exact equality of the tables.
    bool isEqual(const KeypointSet& other) const;
    /// Equality of the tables with a relative precision of 1e-12 per point.
    bool isApprox(const KeypointSet& other) const;
    bool operator==(const KeypointSet& other) const { return isApprox(other); }
    bool operator!=(const KeypointSet& other) const { return !(*this == other); }

    /// (true, true) without any point; otherwise (false, true) when a point has |z| > 1e-9, else (true, false).
    std::pair<bool, bool> canBeShownIn2D3D() const;

    /// One cloud per frame with the labels channel + 1 and unit normals and colours.
    static std::vector<PointCloud> keypointsToPointClouds(KeypointSet set);
    /// One frame per cloud, points in world coordinates, label l in channel l - 1 (channel 0 for clouds without
    /// labels). Labels below 1 and label lists whose length is not the number of points are refused with an
    /// error and give a set without frames.
    static KeypointSet pointCloudsToKeypoints(std::vector<PointCloud> clouds);
    static KeypointSet pointCloudsToKeypoints(const std::vector<const PointCloud*>& clouds);

    Table keypoints;
};

} // namespace Ravelith::ML
