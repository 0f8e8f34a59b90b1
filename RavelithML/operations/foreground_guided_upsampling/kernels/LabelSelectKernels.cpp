// The refinement's candidate condition and its label select: the label where its indicator beats the best
// score so far on the boundary.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::CandidateExpr
ForegroundGuidedLabelUpsamplingTrees::candidateTree(const ConstSetLeaf& boundary, const ConstSetLeaf& indicator,
                                                    const ConstSetLeaf& best)
{
    return (ImageMath::cast<bool>(boundary) && (indicator > best)) && (indicator > 0);
}

ForegroundGuidedLabelUpsamplingTrees::LabelSelectExpr
ForegroundGuidedLabelUpsamplingTrees::labelSelectTree(const CandidateExpr& candidate, int label,
                                                      const ConstSetLeaf& labels)
{
    return ImageMath::select(candidate, label, labels);
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_LABEL_SELECT_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
