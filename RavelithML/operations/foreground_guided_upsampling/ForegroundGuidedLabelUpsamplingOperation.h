#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith {
class SharedImage;
}

namespace Ravelith::ML {

/// Turns a low-resolution class prediction (a softmax-like image, channel 0 the background) into a uint8 label
/// map on the grid of a high-resolution foreground image (a single-channel sigmoid-like image, the guidance).
///
/// "apply_to" names the guidance field first and the class field second. Per frame, every class channel
/// c >= 1 is resampled onto the guidance grid and becomes a candidate: with "apply_sigmoid" only where the
/// foreground test w'·G + (1 − w)·(1 − P0) >= 0.5 passes (w the "guidance_weight", G the guidance, P0 the
/// resampled background), else everywhere. A voxel takes the lowest channel whose candidate is the largest, when
/// that is above 0, and 0 otherwise. The label map is stored under "output_field" (or the guidance field), and
/// with "remove_fields" the other "apply_to" fields are removed.
///
/// With "boundary_refinement_max_iter" and "boundary_refinement_smooth" above 0 the label map is then refined:
/// voxels between two different labels are re-decided by the strongest smoothed label indicator
/// (boundaryRefinement).
class ForegroundGuidedLabelUpsamplingOperation : public Operation
{
public:
    ForegroundGuidedLabelUpsamplingOperation(const std::vector<std::string>& fields = {"highResSigmoid",
                                                                                       "lowResSoftmax"},
                                             const std::optional<std::string>& outputField = std::nullopt,
                                             bool removeFields = true, bool applySigmoid = true,
                                             float guidanceWeight = 1.0f, int maxIterations = 3, double smoothing = 1.0,
                                             const std::optional<std::vector<int>>& addOnlyLabels = std::nullopt);
    ~ForegroundGuidedLabelUpsamplingOperation() override;

    void process(DataItem& item) override;
    /// Refused: the operation works on whole data items only.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints) override;
    std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }
    bool allowChannelBatchOnGPU() const override { return true; }

    /// Whether the minimum of the label-change tree says that nothing changed: every channel's minimum is 1.
    /// An empty minimum (no evaluation) or a NaN counts as a change.
    static bool unchanged(const Eigen::VectorXd& minimum);

    /// The label map refined at the boundaries between labels (a copy when there is nothing to refine), or null
    /// when the inputs are refused (logged at level 4). Errors of the smoothing are raised.
    std::unique_ptr<SharedImageSet> boundaryRefinement(const SharedImageSet* guidance, const SharedImageSet* labels,
                                                       std::uint64_t maxIterations,
                                                       const std::vector<double>& upsamplingFactors, double smoothing,
                                                       const std::vector<int>& addOnlyLabels);

    /// Per frame, the mean over the three axes of the class frame's spacing divided by the guidance frame's.
    static std::vector<double> upsamplingFactors(const SharedImageSet& classes, const SharedImageSet& guidance);

    AdvancedParameter<std::vector<std::string>, Operation> p_applyTo;
    AdvancedParameter<std::optional<std::string>, Operation> p_outputField;
    AdvancedParameter<bool, Operation> p_removeFields;
    AdvancedParameter<bool, Operation> p_applySigmoid;
    AdvancedParameter<float, Operation> p_guidanceWeight;
    AdvancedParameter<int, Operation> p_maxIterations;
    AdvancedParameter<double, Operation> p_smoothing;
    AdvancedParameter<std::vector<int>, Operation> p_addOnlyLabels;

private:
    /// The label map of one frame: the best class channel per voxel of the guidance frame.
    std::shared_ptr<SharedImage> labelFrame(const SharedImageSet& guidanceFrame,
                                            const std::shared_ptr<SharedImageSet>& classFrame, bool gpu) const;
};

} // namespace Ravelith::ML
