// The refinement's candidate selection: the label and the score of the strongest indicator so far.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>

namespace Ravelith::ML {

// A voxel can only be claimed inside the boundary mask. Both comparisons are strict, so on a tie
// the label visited earlier keeps the voxel, and an indicator of 0 claims nothing.
ForegroundGuidedLabelUpsamplingOperation::CandidateExpr
ForegroundGuidedLabelUpsamplingOperation::candidateTree(const ConstSetLeaf& boundary, const ConstSetLeaf& indicator,
                                                        const ConstSetLeaf& best)
{
    return (ImageMath::cast<bool>(boundary) && (indicator > best)) && (indicator > 0);
}

ForegroundGuidedLabelUpsamplingOperation::LabelSelectExpr
ForegroundGuidedLabelUpsamplingOperation::labelSelectTree(const CandidateExpr& candidate, int label,
                                                          const ConstSetLeaf& labels)
{
    // Voxels that are no candidates keep what labels already holds, so successive labels build up
    // one map.
    return ImageMath::select(candidate, label, labels);
}

ForegroundGuidedLabelUpsamplingOperation::ScoreSelectExpr
ForegroundGuidedLabelUpsamplingOperation::scoreSelectTree(const CandidateExpr& candidate, const ConstSetLeaf& indicator,
                                                          const ConstSetLeaf& best)
{
    // This needs the same candidate as the label selection; otherwise a voxel's label and score
    // would come from different indicators.
    return ImageMath::select(candidate, indicator, best);
}

} // namespace Ravelith::ML

RAVELITH_FGLU_CANDIDATE_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
