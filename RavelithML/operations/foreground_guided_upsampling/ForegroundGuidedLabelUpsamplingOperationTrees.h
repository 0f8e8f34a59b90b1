#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression trees of ForegroundGuidedLabelUpsamplingOperation: the label decision and the boundary refinement.
namespace ForegroundGuidedLabelUpsamplingTrees {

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
using WeightedThresholdExpr = decltype(ImageMath::cast<float>(
    ImageMath::select(0.f * std::declval<const FloatLeaf&>() + 0.f * (1.f - std::declval<const ImageLeaf&>()) >= 0.5f,
                      std::declval<const ImageLeaf&>(), 0.f)));
/// cast<float>(select(G >= 0.5, Pc, 0)).
using PlainThresholdExpr = decltype(ImageMath::cast<float>(ImageMath::select(std::declval<const FloatLeaf&>() >= 0.5f,
                                                                             std::declval<const ImageLeaf&>(), 0.f)));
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
using FourNeighbourExpr = decltype(std::declval<const NeighbourTermExpr&>() + std::declval<const NeighbourTermExpr&>() +
                                       std::declval<const NeighbourTermExpr&>() +
                                       std::declval<const NeighbourTermExpr&>() >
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

// The trees, built over the caller's leaves.
MaskedReplaceExpr maskedReplaceTree(const SetLeaf& mask, const ConstSetLeaf& source);
/// w' = 1 − s, both in single precision.
WeightedThresholdExpr weightedThresholdTree(const FloatLeaf& guidance, const ImageLeaf& background,
                                            const ImageLeaf& classChannel, float s);
PlainThresholdExpr plainThresholdTree(const FloatLeaf& guidance, const ImageLeaf& classChannel);
PlainCastExpr plainCastTree(const ImageLeaf& classChannel);
ArgmaxExpr argmaxTree(const FloatLeaf& candidate, const FloatLeaf& best, int label, const LabelLeaf& labels);
RunningMaxExpr runningMaxTree(const FloatLeaf& candidate, const FloatLeaf& best);
/// The label image read with reads outside it giving 0, unmapped.
ConstImageLeaf borderLeaf(const SharedImage& labels);
/// The term of the neighbour at `offset`; the views keep the image's axis order whatever its shape.
NeighbourTermExpr neighbourTerm(const ConstImageLeaf& labels, const Eigen::Vector3i& offset);
/// 1 at every voxel of a label whose x or y neighbour holds another label, else 0.
FourNeighbourExpr fourNeighbourTree(const SharedImage& labels);
/// The same with the z neighbours too.
SixNeighbourExpr sixNeighbourTree(const SharedImage& labels);
LabelFillExpr labelFillTree(const ConstImageLeaf& boundary, const ConstImageLeaf& addOnly);
IndicatorExpr indicatorTree(const ConstSetLeaf& labels, int label);
CandidateExpr candidateTree(const ConstSetLeaf& boundary, const ConstSetLeaf& indicator, const ConstSetLeaf& best);
LabelSelectExpr labelSelectTree(const CandidateExpr& candidate, int label, const ConstSetLeaf& labels);
ScoreSelectExpr scoreSelectTree(const CandidateExpr& candidate, const ConstSetLeaf& indicator,
                                const ConstSetLeaf& best);
LabelChangeExpr labelChangeTree(const ConstSetLeaf& reference, const ConstSetLeaf& result);

} // namespace ForegroundGuidedLabelUpsamplingTrees

} // namespace Ravelith::ML

#define RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, Dst, Expr)                                                               \
    MACRO(Ravelith::ML::ForegroundGuidedLabelUpsamplingTrees::Dst,                                                     \
          Ravelith::ML::ForegroundGuidedLabelUpsamplingTrees::Expr)
/// The trees by the file of kernels/ that instantiates them.
#define RAVELITH_LABEL_UPSAMPLING_FILL_TREES(MACRO)                                                                    \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, ImageLeaf, FillExpr);                                                        \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, SetLeaf, FillExpr);                                                          \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, SetLeaf, CopyExpr)
#define RAVELITH_LABEL_UPSAMPLING_ARGMAX_TREES(MACRO)                                                                  \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, SetLeaf, MaskedReplaceExpr);                                                 \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, LabelLeaf, ArgmaxExpr);                                                      \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, FloatLeaf, RunningMaxExpr)
#define RAVELITH_LABEL_UPSAMPLING_FOUR_NEIGHBOUR_TREES(MACRO)                                                          \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, ImageLeaf, FourNeighbourExpr)
#define RAVELITH_LABEL_UPSAMPLING_SIX_NEIGHBOUR_TREES(MACRO)                                                           \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, ImageLeaf, SixNeighbourExpr)
#define RAVELITH_LABEL_UPSAMPLING_LABEL_FILL_TREES(MACRO)                                                              \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, ImageLeaf, LabelFillExpr)
#define RAVELITH_LABEL_UPSAMPLING_INDICATOR_TREES(MACRO) RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, SetLeaf, IndicatorExpr)
#define RAVELITH_LABEL_UPSAMPLING_LABEL_SELECT_TREES(MACRO)                                                            \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, SetLeaf, LabelSelectExpr)
#define RAVELITH_LABEL_UPSAMPLING_SCORE_SELECT_TREES(MACRO)                                                            \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, SetLeaf, ScoreSelectExpr)
#define RAVELITH_LABEL_UPSAMPLING_LABEL_CHANGE_REDUCTIONS(MACRO)                                                       \
    MACRO(Ravelith::ImageMath::ImgOps::min, Ravelith::ML::ForegroundGuidedLabelUpsamplingTrees::LabelChangeExpr);      \
    MACRO(Ravelith::ImageMath::ImgOps::min, Ravelith::ML::ForegroundGuidedLabelUpsamplingTrees::LabelChangeImageExpr)
#define RAVELITH_LABEL_UPSAMPLING_WEIGHTED_THRESHOLD_TREES(MACRO)                                                      \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, FloatLeaf, WeightedThresholdExpr)
#define RAVELITH_LABEL_UPSAMPLING_PLAIN_THRESHOLD_TREES(MACRO)                                                         \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, FloatLeaf, PlainThresholdExpr);                                              \
    RAVELITH_LABEL_UPSAMPLING_TREE(MACRO, FloatLeaf, PlainCastExpr)

RAVELITH_LABEL_UPSAMPLING_FILL_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_ARGMAX_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_WEIGHTED_THRESHOLD_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_PLAIN_THRESHOLD_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_FOUR_NEIGHBOUR_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_SIX_NEIGHBOUR_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_LABEL_FILL_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_INDICATOR_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_LABEL_SELECT_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_SCORE_SELECT_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT);
RAVELITH_LABEL_UPSAMPLING_LABEL_CHANGE_REDUCTIONS(RAVELITH_IMAGEMATH_EXTERN_REDUCTION);
