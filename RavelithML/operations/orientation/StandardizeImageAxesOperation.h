#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <string>

namespace Ravelith::ML {

/// Reorders and flips the voxel axes of volumes so that the image axes point along the anatomical coordinate
/// system "coordinate_system" ("LPS", "RAS", "LAI" or "RPI"; letters in any case, blanks ignored), every voxel
/// keeping its world position. The axis change is baked into the pixels and the image-to-world matrix corrected;
/// an oblique remainder stays in the matrix. 2-D frames are left alone; keypoints and boxes pass unchanged.
class StandardizeImageAxesOperation : public Operation
{
public:
    /// An invalid system raises ParamException.
    explicit StandardizeImageAxesOperation(const std::string& coordinateSystem = "LPS");
    ~StandardizeImageAxesOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    bool allowChannelBatchOnGPU() const override { return true; }

    /// Without blanks, in upper case.
    std::string sanitizeCoordinateSystemString(const std::string& text) const;
    /// Three letters L/R, P/A, I/S forming a right-handed system.
    bool isValidCoordinateSystem(const std::string& text) const;
    /// The image-to-world orientation of the system: diag(±1, ±1, ±1), −1 for R, A and I.
    Eigen::Matrix3d parseCoordinateSystem(const std::string& text) const;

    AdvancedParameter<std::string, Operation> p_coordinateSystem{"coordinate_system", "LPS", this};

private:
    /// Runs on every change of the system: stores its clean form, or restores the last valid one and throws.
    void checkCoordinateSystem();

    std::string m_validCoordinateSystem = "LPS";
};

} // namespace Ravelith::ML
