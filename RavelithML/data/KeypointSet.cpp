/*
 * Converts between point clouds and a table of points by frame and channel. The conversion from
 * clouds runs in two passes: the first checks the labels of the whole list and finds the channel
 * count, the second sorts each cloud's points into its frame. The constructors from clouds and the
 * overload for pointers end in that same conversion, so a list it refuses is logged and gives them
 * a set without frames too.
 */
#include <RavelithML/data/KeypointSet.h>

#include <RavelithML/data/ContainerFile.h>
#include <RavelithML/data/FrameTableLimits.h>

#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ravelith::ML {

namespace {

constexpr const char* keypointSetCategory = "ML.KeypointSet";

bool isIdentity(const Eigen::Matrix4d& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const double e = m(r, c);
            // Both tests are negated so that a NaN entry, for which every comparison is false,
            // counts as not the identity. A diagonal entry of 1 + 1e-13 passes, an offset of 1e-9
            // does not.
            if (r == c ? !(std::abs(e - 1.0) <= 1e-12 * std::min(std::abs(e), 1.0)) : !(std::abs(e) <= 1e-12))
                return false;
        }
    return true;
}

} // namespace

KeypointSet::KeypointSet(Table table) : keypoints(std::move(table)) {}

// Starts as an empty set because the move assignment swaps tables with the converted one.
KeypointSet::KeypointSet(std::vector<PointCloud> clouds) : KeypointSet()
{
    *this = pointCloudsToKeypoints(std::move(clouds));
}

KeypointSet::KeypointSet(PointCloud cloud) : KeypointSet(std::vector<PointCloud>{cloud}) {}

KeypointSet::~KeypointSet() = default;

Geometry::AlignedBox KeypointSet::bounds() const
{
    Geometry::AlignedBox box;
    for (const auto& frame : keypoints)
        for (const auto& channel : frame)
            for (const auto& point : channel)
                box.addPoint(point);
    return box;
}

std::pair<bool, bool> KeypointSet::canBeShownIn2D3D() const
{
    bool anyPoint = false;
    for (const auto& frame : keypoints)
        for (const auto& channel : frame)
            for (const auto& point : channel)
            {
                // Tells a flat set from one without points, as neither leaves the loop early; the
                // first point off the plane settles the answer.
                anyPoint = true;
                if (std::abs(point.z()) > 1e-9)
                    return {false, true};
            }
    return anyPoint ? std::pair{true, false} : std::pair{true, true};
}

std::vector<PointCloud> KeypointSet::keypointsToPointClouds(KeypointSet set)
{
    std::vector<PointCloud> clouds;
    clouds.reserve(set.keypoints.size());
    for (const auto& frame : set.keypoints)
    {
        std::vector<Eigen::Vector3d> points;
        std::vector<int> labels;
        for (size_t c = 0; c < frame.size(); ++c)
            for (const auto& point : frame[c])
            {
                points.push_back(point);
                // Only points carry the channel number: channels of 2, 0 and 1 points give the
                // labels 1, 1, 3. An empty channel after the last point leaves no trace, so
                // converting back gives fewer channels.
                labels.push_back(static_cast<int>(c) + 1);
            }
        const size_t n = points.size();
        PointCloud cloud(std::move(points), 0, 0, "");
        cloud.setLabels(std::move(labels));
        cloud.setNormals(std::vector<Eigen::Vector3d>(n, Eigen::Vector3d::Ones()));
        cloud.setColors(std::vector<Eigen::Vector3d>(n, Eigen::Vector3d::Ones()));
        clouds.push_back(std::move(cloud));
    }
    return clouds;
}

KeypointSet KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud> clouds)
{
    const char* noLabels = "PointCloud does not have any label - all points will be mapped to the zero label.";
    if (clouds.empty())
    {
        Log::write(Log::Warning, keypointSetCategory, "{}", noLabels);
        return KeypointSet();
    }

    // Seeded at opposite ends so that the first labelled cloud sets both; without labels they are
    // not used.
    int smallest = std::numeric_limits<int>::max();
    int largest = std::numeric_limits<int>::min();
    bool anyLabels = false;
    for (const auto& cloud : clouds)
    {
        // A cloud without labels is accepted beside labelled ones: it leaves the range alone and
        // its points go to channel 0.
        const auto& labels = cloud.labels();
        if (labels.empty())
            continue;
        // One label per point, or the points cannot be told apart by label.
        if (labels.size() != static_cast<size_t>(cloud.size()))
        {
            Log::write(Log::Error, keypointSetCategory,
                       "PointCloud has {} labels for {} points; expected one label per point to map it to "
                       "KeypointSet channels.",
                       labels.size(), cloud.size());
            return KeypointSet();
        }
        anyLabels = true;
        const auto [lo, hi] = std::minmax_element(labels.begin(), labels.end());
        smallest = std::min(smallest, *lo);
        largest = std::max(largest, *hi);
    }

    // The order of the checks matters: once smallest is at least 1, so is largest, which keeps
    // largest - 1 from overflowing and the divisor from being zero. Dividing the cell limit,
    // rather than multiplying clouds by labels, avoids an overflow.
    size_t channels = 1;
    if (!anyLabels)
        Log::write(Log::Warning, keypointSetCategory, "{}", noLabels);
    else if (smallest < 1)
    {
        Log::write(Log::Error, keypointSetCategory,
                   "PointCloud labels are expected to be > 0 to be correctly mapped to KeypointSet channels.");
        return KeypointSet();
    }
    // Label l is channel l - 1; labels come from files too, so the table is bounded as the keypoint file readers
    // bound theirs, before anything is allocated.
    else if (largest - 1 > maxFramesOrChannels)
    {
        Log::write(Log::Error, keypointSetCategory,
                   "PointCloud labels are expected to be at most {} to be correctly mapped to KeypointSet channels.",
                   maxFramesOrChannels + 1);
        return KeypointSet();
    }
    else if (clouds.size() > maxFrameTableCells / static_cast<size_t>(largest))
    {
        Log::write(Log::Error, keypointSetCategory,
                   "{} PointClouds with labels up to {} would make more than {} KeypointSet channels.", clouds.size(),
                   largest, maxFrameTableCells);
        return KeypointSet();
    }
    else
        channels = static_cast<size_t>(largest);

    KeypointSet result(Table(clouds.size()));
    for (size_t f = 0; f < clouds.size(); ++f)
    {
        auto& frame = result.keypoints[f];
        // Every frame gets the channel count of the whole list, which keeps the index label - 1 in
        // range. With 3 as the largest label, a cloud labelled only 1 has two empty channels.
        frame.resize(channels);
        PointCloud cloud(std::move(clouds[f]));
        const Eigen::Matrix4d m = cloud.matrixToWorld();
        auto [points, labels] = cloud.takeData();
        // Uses the upper three rows only, as an affine transform without a perspective division; a
        // matrix within the tolerance leaves the coordinates exactly as they were.
        if (!isIdentity(m))
            for (auto& p : points)
            {
                const Eigen::Vector3d q = p;
                p = Eigen::Vector3d(m(0, 0) * q.x() + m(0, 1) * q.y() + m(0, 2) * q.z() + m(0, 3),
                                    m(1, 0) * q.x() + m(1, 1) * q.y() + m(1, 2) * q.z() + m(1, 3),
                                    m(2, 0) * q.x() + m(2, 1) * q.y() + m(2, 2) * q.z() + m(2, 3));
            }
        for (size_t j = 0; j < points.size(); ++j)
            frame[labels.empty() ? 0 : static_cast<size_t>(labels[j] - 1)].push_back(points[j]);
    }
    return result;
}

KeypointSet KeypointSet::pointCloudsToKeypoints(const std::vector<const PointCloud*>& clouds)
{
    std::vector<PointCloud> copies;
    copies.reserve(clouds.size());
    // Null entries make no frame: {a, null, b} gives two frames, with b as frame 1. Copies are
    // handed on because the conversion moves from its clouds.
    for (const PointCloud* cloud : clouds)
        if (cloud)
            copies.push_back(*cloud);
    return pointCloudsToKeypoints(std::move(copies));
}

Status KeypointSet::save(const std::string& path) const
{
    return saveToContainerFile(*this, typeName, path);
}

Status KeypointSet::save(const KeypointSet& set, const std::string& path)
{
    return set.save(path);
}

std::optional<KeypointSet> KeypointSet::load(const std::string& path)
{
    return loadFirstFromContainerFile<KeypointSet>(path, "ML.KeypointSet",
                                                   "Could not load the keypoint set from '" + path + "'.");
}

} // namespace Ravelith::ML
