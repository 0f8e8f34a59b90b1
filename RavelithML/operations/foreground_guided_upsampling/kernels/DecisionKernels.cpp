// The weighted-threshold decision of the upsampling: the candidate of one class channel, gated by the blend
// of guidance and background.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::WeightedThresholdExpr
ForegroundGuidedLabelUpsamplingTrees::weightedThresholdTree(const FloatLeaf& guidance, const ImageLeaf& background,
                                                            const ImageLeaf& classChannel, float s)
{
    const float weight = 1.0f - s;
    return ImageMath::cast<float>(ImageMath::select(weight * guidance + s * (1.0f - background) >= 0.5f, classChannel,
                                                    0.0f));
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_WEIGHTED_THRESHOLD_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
