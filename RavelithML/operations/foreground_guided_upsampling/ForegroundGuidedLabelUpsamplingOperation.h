#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    // Leaves of the trees.
    using SetLeaf = ImageMath::Array<SharedImageSet>;
    using ConstSetLeaf = ImageMath::Array<const SharedImageSet>;
    using ImageLeaf = ImageMath::Array<SharedImage>;
    using FloatLeaf = ImageMath::Array<SharedImage, float>;
    using LabelLeaf = ImageMath::Array<SharedImage, unsigned char>;

    /// The fill with a constant (0 in every use), of one image or of every selected image of a set.
    using FillExpr = ImageMath::Scalar<float>;
    /// The voxel-wise copy of one label set into another.
    using CopyExpr = SetLeaf;
    /// select(cast<bool>(mask), 0, source): cleared where the mask's first channel is set.
    using MaskedReplaceExpr = decltype(ImageMath::select(ImageMath::cast<bool>(std::declval<const SetLeaf&>()), 0,
                                                         std::declval<const ConstSetLeaf&>()));
    /// cast<float>(select(w'·G + s·(1 − P0) >= 0.5, Pc, 0)).
    using WeightedThresholdExpr = decltype(ImageMath::cast<float>(ImageMath::select(
        0.f * std::declval<const FloatLeaf&>() + 0.f * (1.f - std::declval<const ImageLeaf&>()) >= 0.5f,
        std::declval<const ImageLeaf&>(), 0.f)));
    /// cast<float>(select(G >= 0.5, Pc, 0)).
    using PlainThresholdExpr = decltype(ImageMath::cast<float>(
        ImageMath::select(std::declval<const FloatLeaf&>() >= 0.5f, std::declval<const ImageLeaf&>(), 0.f)));
    /// cast<float>(Pc).
    using PlainCastExpr = decltype(ImageMath::cast<float>(std::declval<const ImageLeaf&>()));
    /// cast<unsigned char>(select(C > B, c, L)): the label c where the candidate beats the best score so far.
    using ArgmaxExpr = decltype(ImageMath::cast<unsigned char>(ImageMath::select(
        std::declval<const FloatLeaf&>() > std::declval<const FloatLeaf&>(), 0, std::declval<const LabelLeaf&>())));
    /// max(C, B): the best score so far.
    using RunningMaxExpr = decltype(ImageMath::max(std::declval<const FloatLeaf&>(), std::declval<const FloatLeaf&>()));

    // The trees of the boundary refinement.
    using ConstImageLeaf = ImageMath::Array<const SharedImage>;
    /// A view of a label image shifted by one voxel; reads outside the image give the border value 0.
    using NeighbourLeaf = ImageMath::Array<const SharedImage, void, true>;
    /// min(max(abs(select((A > 0) && (N > 0), A − N, 0)), 0), 1): 1 where a label meets a different label.
    using NeighbourTermExpr = decltype(ImageMath::abs(ImageMath::select((std::declval<const ConstImageLeaf&>() > 0) &&
                                                                            (std::declval<const NeighbourLeaf&>() > 0),
                                                                        std::declval<const ConstImageLeaf&>() -
                                                                            std::declval<const NeighbourLeaf&>(),
                                                                        0))
                                           .clamp(0, 1));
    /// ((t−x + t−y) + t+x) + t+y > 0.
    using FourNeighbourExpr =
        decltype(std::declval<const NeighbourTermExpr&>() + std::declval<const NeighbourTermExpr&>() +
                     std::declval<const NeighbourTermExpr&>() + std::declval<const NeighbourTermExpr&>() >
                 0);
    /// ((((t−x + t−y) + t−z) + t+x) + t+y) + t+z > 0.
    using SixNeighbourExpr =
        decltype(std::declval<const NeighbourTermExpr&>() + std::declval<const NeighbourTermExpr&>() +
                     std::declval<const NeighbourTermExpr&>() + std::declval<const NeighbourTermExpr&>() +
                     std::declval<const NeighbourTermExpr&>() + std::declval<const NeighbourTermExpr&>() >
                 0);
    /// select((B > 0) && (W == 0), 1, 0): the boundary kept where the add-only map holds no label.
    using LabelFillExpr = decltype(ImageMath::select((std::declval<const ConstImageLeaf&>() > 0) &&
                                                         ImageMath::equal(std::declval<const ConstImageLeaf&>(), 0),
                                                     1, 0));
    /// cast<float>(labels == L).
    using IndicatorExpr = decltype(ImageMath::equal(std::declval<const ConstSetLeaf&>(), 0).cast<float>());
    /// (bool(B) && S > F) && S > 0: a boundary voxel where the indicator beats the best score so far.
    using CandidateExpr = decltype((ImageMath::cast<bool>(std::declval<const ConstSetLeaf&>()) &&
                                    (std::declval<const ConstSetLeaf&>() > std::declval<const ConstSetLeaf&>())) &&
                                   (std::declval<const ConstSetLeaf&>() > 0));
    /// select(C, L, R).
    using LabelSelectExpr = decltype(ImageMath::select(std::declval<const CandidateExpr&>(), 0,
                                                       std::declval<const ConstSetLeaf&>()));
    /// select(C, S, F).
    using ScoreSelectExpr = decltype(ImageMath::select(std::declval<const CandidateExpr&>(),
                                                       std::declval<const ConstSetLeaf&>(),
                                                       std::declval<const ConstSetLeaf&>()));
    /// reference == result, reduced by its minimum: 1 where no voxel changed.
    using LabelChangeExpr = decltype(ImageMath::equal(std::declval<const ConstSetLeaf&>(),
                                                      std::declval<const ConstSetLeaf&>()));
    using LabelChangeImageExpr = decltype(std::declval<const LabelChangeExpr&>().convertToSharedImgExpr(0));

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

    // The trees, built over the caller's leaves.
    static MaskedReplaceExpr maskedReplaceTree(const SetLeaf& mask, const ConstSetLeaf& source);
    /// w' = 1 − s, both in single precision.
    static WeightedThresholdExpr weightedThresholdTree(const FloatLeaf& guidance, const ImageLeaf& background,
                                                       const ImageLeaf& classChannel, float s);
    static PlainThresholdExpr plainThresholdTree(const FloatLeaf& guidance, const ImageLeaf& classChannel);
    static PlainCastExpr plainCastTree(const ImageLeaf& classChannel);
    static ArgmaxExpr argmaxTree(const FloatLeaf& candidate, const FloatLeaf& best, int label, const LabelLeaf& labels);
    static RunningMaxExpr runningMaxTree(const FloatLeaf& candidate, const FloatLeaf& best);

    /// The label image read with reads outside it giving 0, unmapped.
    static ConstImageLeaf borderLeaf(const SharedImage& labels);
    /// The term of the neighbour at `offset`; the views keep the image's axis order whatever its shape.
    static NeighbourTermExpr neighbourTerm(const ConstImageLeaf& labels, const Eigen::Vector3i& offset);
    /// 1 at every voxel of a label whose x or y neighbour holds another label, else 0.
    static FourNeighbourExpr fourNeighbourTree(const SharedImage& labels);
    /// The same with the z neighbours too.
    static SixNeighbourExpr sixNeighbourTree(const SharedImage& labels);
    static LabelFillExpr labelFillTree(const ConstImageLeaf& boundary, const ConstImageLeaf& addOnly);
    static IndicatorExpr indicatorTree(const ConstSetLeaf& labels, int label);
    static CandidateExpr candidateTree(const ConstSetLeaf& boundary, const ConstSetLeaf& indicator,
                                       const ConstSetLeaf& best);
    static LabelSelectExpr labelSelectTree(const CandidateExpr& candidate, int label, const ConstSetLeaf& labels);
    static ScoreSelectExpr scoreSelectTree(const CandidateExpr& candidate, const ConstSetLeaf& indicator,
                                           const ConstSetLeaf& best);
    static LabelChangeExpr labelChangeTree(const ConstSetLeaf& reference, const ConstSetLeaf& result);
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

#define RAVELITH_FGLU_TREE(MACRO, Dst, Expr)                                                                           \
    MACRO(Ravelith::ML::ForegroundGuidedLabelUpsamplingOperation::Dst,                                                 \
          Ravelith::ML::ForegroundGuidedLabelUpsamplingOperation::Expr)
/// The trees by the file that instantiates them (each file compiles in about 20 CPU-seconds).
#define RAVELITH_FGLU_FILL_TREES(MACRO)                                                                                \
    RAVELITH_FGLU_TREE(MACRO, ImageLeaf, FillExpr);                                                                    \
    RAVELITH_FGLU_TREE(MACRO, SetLeaf, FillExpr);                                                                      \
    RAVELITH_FGLU_TREE(MACRO, SetLeaf, CopyExpr)
#define RAVELITH_FGLU_LABEL_TREES(MACRO)                                                                               \
    RAVELITH_FGLU_TREE(MACRO, SetLeaf, MaskedReplaceExpr);                                                             \
    RAVELITH_FGLU_TREE(MACRO, LabelLeaf, ArgmaxExpr);                                                                  \
    RAVELITH_FGLU_TREE(MACRO, FloatLeaf, RunningMaxExpr)
#define RAVELITH_FGLU_FOUR_NEIGHBOUR_TREES(MACRO) RAVELITH_FGLU_TREE(MACRO, ImageLeaf, FourNeighbourExpr)
#define RAVELITH_FGLU_SIX_NEIGHBOUR_TREES(MACRO) RAVELITH_FGLU_TREE(MACRO, ImageLeaf, SixNeighbourExpr)
#define RAVELITH_FGLU_LABEL_FILL_TREES(MACRO) RAVELITH_FGLU_TREE(MACRO, ImageLeaf, LabelFillExpr)
#define RAVELITH_FGLU_INDICATOR_TREES(MACRO) RAVELITH_FGLU_TREE(MACRO, SetLeaf, IndicatorExpr)
#define RAVELITH_FGLU_LABEL_SELECT_TREES(MACRO) RAVELITH_FGLU_TREE(MACRO, SetLeaf, LabelSelectExpr)
#define RAVELITH_FGLU_SCORE_SELECT_TREES(MACRO) RAVELITH_FGLU_TREE(MACRO, SetLeaf, ScoreSelectExpr)
#define RAVELITH_FGLU_CHANGE_REDUCTIONS(MACRO)                                                                         \
    MACRO(Ravelith::ImageMath::ImgOps::min, Ravelith::ML::ForegroundGuidedLabelUpsamplingOperation::LabelChangeExpr);  \
    MACRO(Ravelith::ImageMath::ImgOps::min,                                                                            \
          Ravelith::ML::ForegroundGuidedLabelUpsamplingOperation::LabelChangeImageExpr)
#define RAVELITH_FGLU_WEIGHTED_TREES(MACRO) RAVELITH_FGLU_TREE(MACRO, FloatLeaf, WeightedThresholdExpr)
#define RAVELITH_FGLU_PLAIN_TREES(MACRO)                                                                               \
    RAVELITH_FGLU_TREE(MACRO, FloatLeaf, PlainThresholdExpr);                                                          \
    RAVELITH_FGLU_TREE(MACRO, FloatLeaf, PlainCastExpr)

RAVELITH_FGLU_FILL_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_LABEL_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_WEIGHTED_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_PLAIN_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_FOUR_NEIGHBOUR_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_SIX_NEIGHBOUR_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_LABEL_FILL_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_INDICATOR_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_LABEL_SELECT_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_SCORE_SELECT_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_FGLU_CHANGE_REDUCTIONS(RAVELITH_IMAGEMATH_EXTERN_REDUCTION);
