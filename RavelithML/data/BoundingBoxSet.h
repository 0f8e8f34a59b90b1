#pragma once

#include <RavelithML/data/FrameTableSet.h>
#include <RavelithML/data/Status.h>

#include <Eigen/Core>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// An axis-aligned box: its centre and its full edge lengths.
struct Box
{
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    Eigen::Vector3d extent = Eigen::Vector3d::Zero();
};

/// Boxes compare by centre and by extent, each as a point.
template <>
struct FrameItemCompare<Box>
{
    static bool exact(const Box& a, const Box& b)
    {
        return FrameItemCompare<Eigen::Vector3d>::exact(a.center, b.center) &&
               FrameItemCompare<Eigen::Vector3d>::exact(a.extent, b.extent);
    }
    static bool approx(const Box& a, const Box& b)
    {
        return FrameItemCompare<Eigen::Vector3d>::approx(a.center, b.center) &&
               FrameItemCompare<Eigen::Vector3d>::approx(a.extent, b.extent);
    }
};

/// Bounding boxes of a sample, indexed [frame][channel][box]; a channel is one label class.
class BoundingBoxSet : public FrameTableSet<BoundingBoxSet, Box>
{
public:
    static constexpr const char* typeName = "BoundingBoxSet";

    explicit BoundingBoxSet(Table boxes = {});
    BoundingBoxSet(const BoundingBoxSet& other) = default;
    BoundingBoxSet& operator=(const BoundingBoxSet& other) = default;
    /// Leaves the source empty.
    BoundingBoxSet(BoundingBoxSet&& other) noexcept : BoundingBoxSet() { swapWith(other); }
    /// Swaps with the source.
    BoundingBoxSet& operator=(BoundingBoxSet&& other) noexcept
    {
        swapWith(other);
        return *this;
    }
    ~BoundingBoxSet() override;

    /// The box around every box.
    Geometry::AlignedBox bounds() const override;

    /// Writes the set into a platform container file: code 1 when the target folder does not exist, code 2
    /// when the file cannot be written (see saveToContainerFile).
    Status save(const std::string& path) const;
    static Status save(const BoundingBoxSet& set, const std::string& path);
    /// The first BoundingBoxSet of a platform container file, when it holds one; a missing or unreadable file
    /// is logged.
    static std::optional<BoundingBoxSet> load(const std::string& path);

    Table boxes;
    static constexpr Table BoundingBoxSet::*frameTable = &BoundingBoxSet::boxes;
};

} // namespace Ravelith::ML
