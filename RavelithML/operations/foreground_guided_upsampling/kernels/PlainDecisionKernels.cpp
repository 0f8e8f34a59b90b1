// The plain decisions of the upsampling: the guidance threshold alone, or no gate.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::PlainThresholdExpr
ForegroundGuidedLabelUpsamplingTrees::plainThresholdTree(const FloatLeaf& guidance, const ImageLeaf& classChannel)
{
    return ImageMath::cast<float>(ImageMath::select(guidance >= 0.5f, classChannel, 0.0f));
}

ForegroundGuidedLabelUpsamplingTrees::PlainCastExpr
ForegroundGuidedLabelUpsamplingTrees::plainCastTree(const ImageLeaf& classChannel)
{
    return ImageMath::cast<float>(classChannel);
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_PLAIN_THRESHOLD_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
