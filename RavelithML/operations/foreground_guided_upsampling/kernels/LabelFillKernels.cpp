// The refinement's label fill: the boundary kept only where the add-only map holds no label.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::LabelFillExpr
ForegroundGuidedLabelUpsamplingTrees::labelFillTree(const ConstImageLeaf& boundary, const ConstImageLeaf& addOnly)
{
    return ImageMath::select((boundary > 0) && ImageMath::equal(addOnly, 0), 1, 0);
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_LABEL_FILL_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
