#pragma once

#include <Ravelith/Data/Data.h>
#include <Ravelith/Data/Selection.h>

#include <Eigen/Core>
#include <vector>

namespace Ravelith::ML {

/// An axis-aligned box: its centre and its full edge lengths.
struct Box
{
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    Eigen::Vector3d extent = Eigen::Vector3d::Zero();
};

/// Bounding boxes of a sample, indexed [frame][channel][box]; a channel is one label class.
class BoundingBoxSet : public Data, public Selectable
{
public:
    using Table = std::vector<std::vector<std::vector<Box>>>;

    explicit BoundingBoxSet(Table boxes = {});
    BoundingBoxSet(const BoundingBoxSet& other);
    BoundingBoxSet& operator=(const BoundingBoxSet& other);
    /// Leaves the source empty.
    BoundingBoxSet(BoundingBoxSet&& other) noexcept;
    /// Swaps with the source.
    BoundingBoxSet& operator=(BoundingBoxSet&& other) noexcept;
    ~BoundingBoxSet() override;

    /// Exchanges the box tables and the platform data parts; the selections stay.
    void swapWith(BoundingBoxSet& other);

    Kind kind() const override { return UNKNOWN; }
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
    /// The box around every box.
    Geometry::AlignedBox bounds() const override;
    std::string describe() const override { return "BoundingBoxSet"; }
    /// The number of frames.
    int size() const override { return static_cast<int>(boxes.size()); }

    /// Exact equality of the tables.
    bool isEqual(const BoundingBoxSet& other) const;
    /// Equality of the tables; centres and extents each with a relative precision of 1e-12.
    bool isApprox(const BoundingBoxSet& other) const;
    bool operator==(const BoundingBoxSet& other) const { return isApprox(other); }
    bool operator!=(const BoundingBoxSet& other) const { return !(*this == other); }

    Table boxes;
};

} // namespace Ravelith::ML
