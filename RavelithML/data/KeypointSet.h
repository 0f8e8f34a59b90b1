#pragma once

#include <RavelithML/data/FrameTableSet.h>
#include <RavelithML/data/Status.h>

#include <Ravelith/Data/PointCloud.h>

#include <Eigen/Core>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Keypoints of a sample, indexed [frame][channel][point]; channel c holds the points of label c + 1.
class KeypointSet : public FrameTableSet<KeypointSet, Eigen::Vector3d>
{
public:
    static constexpr const char* typeName = "KeypointSet";

    explicit KeypointSet(Table keypoints = {});
    /// One frame per cloud (see pointCloudsToKeypoints).
    explicit KeypointSet(std::vector<PointCloud> clouds);
    explicit KeypointSet(PointCloud cloud);
    KeypointSet(const KeypointSet& other) = default;
    KeypointSet& operator=(const KeypointSet& other) = default;
    /// Leaves the source empty.
    KeypointSet(KeypointSet&& other) noexcept : KeypointSet() { swapWith(other); }
    /// Swaps with the source.
    KeypointSet& operator=(KeypointSet&& other) noexcept
    {
        swapWith(other);
        return *this;
    }
    ~KeypointSet() override;

    /// The box around every point.
    Geometry::AlignedBox bounds() const override;

    /// (true, true) without any point; otherwise (false, true) when a point has |z| > 1e-9, else (true, false).
    std::pair<bool, bool> canBeShownIn2D3D() const;

    /// One cloud per frame with the labels channel + 1 and unit normals and colours.
    static std::vector<PointCloud> keypointsToPointClouds(KeypointSet set);
    /// One frame per cloud, points in world coordinates, label l in channel l - 1 (channel 0 for clouds without
    /// labels). Labels below 1 and label lists whose length is not the number of points are refused with an
    /// error and give a set without frames.
    static KeypointSet pointCloudsToKeypoints(std::vector<PointCloud> clouds);
    static KeypointSet pointCloudsToKeypoints(const std::vector<const PointCloud*>& clouds);

    /// Writes the set into a platform container file: code 1 when the target folder does not exist, code 2
    /// when the file cannot be written (see saveToContainerFile).
    Status save(const std::string& path) const;
    static Status save(const KeypointSet& set, const std::string& path);
    /// The first KeypointSet of a platform container file, when it holds one; a missing or unreadable file
    /// is logged.
    static std::optional<KeypointSet> load(const std::string& path);

    Table keypoints;
    static constexpr Table KeypointSet::*frameTable = &KeypointSet::keypoints;
};

} // namespace Ravelith::ML
