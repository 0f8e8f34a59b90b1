// The refinement's stop test: the minimum of the voxel-wise equality of two label maps.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

#include <cmath>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::LabelChangeExpr
ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(const ConstSetLeaf& reference, const ConstSetLeaf& result)
{
    return ImageMath::equal(reference, result);
}

bool ForegroundGuidedLabelUpsamplingOperation::unchanged(const Eigen::VectorXd& minimum)
{
    // An empty minimum (a pixel type without evaluation) or a channel without a value says nothing: a change.
    if (minimum.size() == 0)
        return false;
    for (Eigen::Index c = 0; c < minimum.size(); ++c)
        if (std::isnan(minimum[c]))
            return false;
    return minimum.minCoeff() == 1.0;
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_LABEL_CHANGE_REDUCTIONS(RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION);
