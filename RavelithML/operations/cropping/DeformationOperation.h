#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/cropping/DeformationWarp.h>

#include <Ravelith/Image/PaddingMode.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ravelith {
class BakeDeformationAlgorithm;
class FreeFormDeformation;
class ImageDescriptorWorld;
class SharedImage;
} // namespace Ravelith

namespace Ravelith::ML {

/// Warps the images, label maps, keypoints and boxes of an item by a free-form deformation: a grid of
/// "num_subdivisions" cells per axis laid over each frame of the item's first image element, its control points
/// moved by "displacements" (x fastest, then y, then z), interpolated by the platform's FreeFormDeformation.
/// Every element of the item is warped by the same per-frame deformations, so that they stay aligned: images
/// are baked through them (label maps nearest), keypoints and boxes follow the point mapping.
class DeformationOperation : public Operation
{
public:
    explicit DeformationOperation(
        const Eigen::Vector3i& subdivisions = Eigen::Vector3i::Ones(),
        const std::vector<Eigen::Vector3f>& displacements = std::vector<Eigen::Vector3f>(8, Eigen::Vector3f::Zero()),
        PaddingMode paddingMode = PaddingMode::Zero, bool adjustSize = false);
    ~DeformationOperation() override;

    void process(DataItem& item) override;
    using Operation::process;
    /// Reads "padding_mode" first (a refused word is logged and gives false, nothing else applied), then the
    /// other keys, then checks the configuration.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;

    /// (nx + 1)(ny + 1)(nz + 1), and the largest int for subdivisions of more points than an int counts, which
    /// checkConfiguration() refuses.
    int numControlPoints() const;
    /// Refuses zero x or y subdivisions, negative ones, subdivisions of more control points than an int counts
    /// (naming "num_subdivisions") and (when required) a displacement list whose length is not numControlPoints().
    void checkConfiguration() const;
    /// The deformation of one frame: the control grid over the image, with the displacements in grid order (z
    /// ignored for a two-dimensional image).
    std::shared_ptr<FreeFormDeformation> generateDeformation(SharedImage& image) const;
    /// The same for frame `index` of a set, the grid lying where the set places the frame.
    std::shared_ptr<FreeFormDeformation> generateDeformation(const SharedImageSet& images, int index) const;

    AdvancedParameter<Eigen::Vector3i, Operation> p_numSubdivisions{"num_subdivisions", Eigen::Vector3i::Ones(), this,
                                                                    ParamRequired::Yes};
    AdvancedParameter<std::vector<Eigen::Vector3f>, Operation> p_displacements{
        "displacements", std::vector<Eigen::Vector3f>(8, Eigen::Vector3f::Zero()), this, ParamRequired::Yes};
    DeformationWarp::PaddingParameter p_paddingMode{"padding_mode",
                                                    PaddingMode::Zero,
                                                    this,
                                                    ParamRequired::No,
                                                    {},
                                                    paddingModeToString,
                                                    stringToPaddingMode,
                                                    DeformationWarp::paddingWords()};
    AdvancedParameter<bool, Operation> p_adjustSize{"adjust_size", false, this, ParamRequired::No};

private:
    std::shared_ptr<FreeFormDeformation> deformationOver(const ImageDescriptorWorld& geometry) const;

    mutable bool m_configurationValidated = false;
    mutable std::unique_ptr<BakeDeformationAlgorithm> m_bakeAlgorithm;
    std::vector<std::shared_ptr<FreeFormDeformation>> m_frameDeformations;
};

} // namespace Ravelith::ML
