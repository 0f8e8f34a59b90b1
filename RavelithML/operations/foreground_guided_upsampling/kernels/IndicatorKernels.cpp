// The refinement's label indicator: 1 where the labels hold one label, as float.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::IndicatorExpr
ForegroundGuidedLabelUpsamplingTrees::indicatorTree(const ConstSetLeaf& labels, int label)
{
    return ImageMath::equal(labels, label).cast<float>();
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_INDICATOR_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
