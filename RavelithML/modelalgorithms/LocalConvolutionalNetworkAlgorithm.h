#pragma once

#include <Ravelith/Algorithm/Algorithm.h>

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Ravelith {
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

class MachineLearningModel;

/// Runs one model on an oriented box of an image: a centre, an extent along the box's own axes and an orientation
/// (the box's y axis points against the forward vector, its z axis along the up vector made perpendicular to it).
/// The input is resampled onto a grid covering the box, at the target spacing, with the enforced number of voxels,
/// or at the input's own spacing, and the model's prediction on that grid is the output. The model ("Model Config
/// File") is created by the first run that needs it and kept; a later path does not replace it.
///
/// Status 1 after a run without output, 0 after a run with one (and after cropImage gave a region). Messages go
/// to "ML.LocalConvolutionalNetworkAlgorithm".
class LocalConvolutionalNetworkAlgorithm : public Algorithm
{
public:
    /// The input is not owned; its current image is cut from.
    explicit LocalConvolutionalNetworkAlgorithm(SharedImageSet* input);
    ~LocalConvolutionalNetworkAlgorithm() override;

    /// Compatible with a data list holding exactly one image set (beside other data).
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Reads "Center", "ROI", "Enforce Size", "Target Spacing", "Forward Vector" and "Up Vector" when present,
    /// and "Model Config File", which is emptied when absent. A value that does not read (a vector that is not
    /// finite among them) is logged, recorded as the reason of a CreationFailure and keeps its member: false then.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    /// The input's current image resampled onto the box's grid; null (logged, status 1) without input, without a
    /// region, for a degenerate frame or spacing, or when the grid cannot be made or filled.
    std::unique_ptr<SharedImageSet> cropImage();

    void compute() override;
    OwningDataList takeOutput() override;

    SharedImageSet* input() const { return m_input; }
    void setInput(SharedImageSet* input) { m_input = input; }

    const std::string& modelConfigPath() const { return m_modelConfigPath; }
    void setModelConfigPath(const std::string& path) { m_modelConfigPath = path; }
    /// World position of the box's centre.
    const Eigen::Vector3d& center() const { return m_center; }
    void setCenter(const Eigen::Vector3d& center) { m_center = center; }
    /// Extent of the box along its own x, y and z axes, in world units.
    const Eigen::Vector3d& roi() const { return m_roi; }
    void setRoi(const Eigen::Vector3d& roi) { m_roi = roi; }
    /// Number of voxels of the grid; (0, 0, 0) leaves it to the spacing.
    const Eigen::Vector3i& enforceSize() const { return m_enforceSize; }
    void setEnforceSize(const Eigen::Vector3i& size) { m_enforceSize = size; }
    /// Spacing of the grid; (0, 0, 0) leaves it to the enforced size or the input.
    const Eigen::Vector3d& targetSpacing() const { return m_targetSpacing; }
    void setTargetSpacing(const Eigen::Vector3d& spacing) { m_targetSpacing = spacing; }
    const Eigen::Vector3d& forwardVector() const { return m_forward; }
    void setForwardVector(const Eigen::Vector3d& forward) { m_forward = forward; }
    const Eigen::Vector3d& upVector() const { return m_up; }
    void setUpVector(const Eigen::Vector3d& up) { m_up = up; }

    /// The model held, or null before the first run that created one.
    const MachineLearningModel* model() const { return m_model.get(); }

    /// When true, compute() outputs the resampled region and runs no model.
    bool cropOnly = false;

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
    std::string m_modelConfigPath;
    Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_roi = Eigen::Vector3d::Zero();
    Eigen::Vector3i m_enforceSize = Eigen::Vector3i::Zero();
    Eigen::Vector3d m_targetSpacing = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_forward{0.0, -1.0, 0.0};
    Eigen::Vector3d m_up{0.0, 0.0, 1.0};
    std::unique_ptr<MachineLearningModel> m_model;
};

} // namespace Ravelith::ML
