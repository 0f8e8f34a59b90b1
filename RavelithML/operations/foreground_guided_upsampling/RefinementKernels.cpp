// The refinement's label fill, label indicator and label-change test.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>

#include <cmath>

namespace Ravelith::ML {

// Builds the voxel-wise expressions for the add-only fill, the label indicator and the label
// comparison, and reads the comparison's reduced minimum to tell whether a refinement pass changed
// anything. The expressions only combine the leaves passed in.
ForegroundGuidedLabelUpsamplingOperation::LabelFillExpr
ForegroundGuidedLabelUpsamplingOperation::labelFillTree(const ConstImageLeaf& boundary, const ConstImageLeaf& addOnly)
{
    return ImageMath::select((boundary > 0) && ImageMath::equal(addOnly, 0), 1, 0);
}

ForegroundGuidedLabelUpsamplingOperation::IndicatorExpr
ForegroundGuidedLabelUpsamplingOperation::indicatorTree(const ConstSetLeaf& labels, int label)
{
    return ImageMath::equal(labels, label).cast<float>();
}

ForegroundGuidedLabelUpsamplingOperation::LabelChangeExpr
ForegroundGuidedLabelUpsamplingOperation::labelChangeTree(const ConstSetLeaf& reference, const ConstSetLeaf& result)
{
    return ImageMath::equal(reference, result);
}

bool ForegroundGuidedLabelUpsamplingOperation::unchanged(const Eigen::VectorXd& minimum)
{
    if (minimum.size() == 0)
        return false;
    // Checked by hand because Eigen's plain minCoeff leaves the result undefined when a
    // coefficient is NaN.
    for (Eigen::Index c = 0; c < minimum.size(); ++c)
        if (std::isnan(minimum[c]))
            return false;
    // Equality gives 1 or 0 per voxel, so a single changed voxel pulls its channel to 0: minima
    // {1, 0} mean a change.
    return minimum.minCoeff() == 1.0;
}

} // namespace Ravelith::ML

RAVELITH_FGLU_REFINEMENT_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
RAVELITH_FGLU_CHANGE_REDUCTIONS(RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION);
