// The refinement's score select: the best score so far takes the indicator where its label was chosen.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::ScoreSelectExpr
ForegroundGuidedLabelUpsamplingTrees::scoreSelectTree(const CandidateExpr& candidate, const ConstSetLeaf& indicator,
                                                      const ConstSetLeaf& best)
{
    return ImageMath::select(candidate, indicator, best);
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_SCORE_SELECT_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
