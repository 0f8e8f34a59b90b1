#pragma once

#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <unordered_map>
#include <vector>

namespace Ravelith::ML {

/// Base of geometric operations that change where images lie by a 4x4 matrix per image and move the boxes and
/// keypoints of the same item along.
///
/// Before a run the current matrix of every image of every image element is collected; boxes and keypoints use
/// those of the first image element, frame n with image n.
class MatrixBasedOperation : public Operation
{
public:
    using Matrices = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;

    explicit MatrixBasedOperation(std::string name);

    void process(DataItem& item) override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;
    bool allowChannelBatchOnGPU() const override { return true; }

    /// The operation to apply to image `index`.
    virtual Eigen::Matrix4d opMatrix(int index) const = 0;
    /// Called after the matrices of an item were collected, before any element is processed.
    virtual void onMatricesCollected(const DataItem& item);
    /// Whether the new image matrix keeps the point that the current one sends to the origin.
    virtual bool keepSameCenter() const { return true; }

    void collectMatrices(const DataItem& item);
    /// The matrices that apply to the element being processed (those of the first image element otherwise).
    const Matrices& getCurrentMatrices() const;
    /// The new matrix of image `index` under `op` (relative: the change from the current matrix). An operation or
    /// current matrix that cannot be inverted where an inverse is needed raises an operation error.
    Eigen::Matrix4d newImageMatrix(int index, const Eigen::Matrix4d& op, bool relative) const;
    /// `m`, an operation along the image's own axes, taken into those of image `index` (C⁻¹·m·C for its collected
    /// matrix C), so that keypoints and boxes move as its pixels do whatever its placement; `m` itself for an image
    /// without a collected (invertible) matrix.
    Eigen::Matrix4d alongImageAxes(const Eigen::Matrix4d& m, int index) const;

private:
    /// The inverse of a matrix, or an operation error when it cannot be inverted.
    Eigen::Matrix4d checkedInverse(const Eigen::Matrix4d& matrix, const char* what) const;

    std::unordered_map<const DataElement*, Matrices> m_collectedMatrices;
    const DataElement* m_firstImageElement = nullptr;
    const DataElement* m_currentElement = nullptr;
};

} // namespace Ravelith::ML
