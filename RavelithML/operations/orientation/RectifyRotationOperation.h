#pragma once

#include <RavelithML/operations/MatrixBasedOperation.h>

namespace Ravelith::ML {

/// Replaces the oblique part of every frame's orientation by the closest axis-aligned one, keeping the
/// translation and the pixels. Works on items with exactly one image and at most one label map, which must share
/// their matrices; keypoints and boxes follow the images' new matrices exactly.
class RectifyRotationOperation : public MatrixBasedOperation
{
public:
    RectifyRotationOperation();
    ~RectifyRotationOperation() override;

    void process(DataItem& item) override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    /// C⁻¹·A for the frame's collected matrix C and its aligned matrix A.
    Eigen::Matrix4d opMatrix(int index) const override;
    void onMatricesCollected(const DataItem& item) override;
    /// Keypoints and boxes take the images' aligned matrices as they are, so they stay in register.
    bool keepSameCenter() const override { return false; }

    /// Image elements with different frame counts or matrices are refused: they would be rectified differently.
    void validateSameMatrices(const DataItem& item) const;
    /// Fills the aligned matrices from the frame matrices of the item's first image element.
    void alignMatrices();

private:
    Matrices m_aligned;
};

} // namespace Ravelith::ML
