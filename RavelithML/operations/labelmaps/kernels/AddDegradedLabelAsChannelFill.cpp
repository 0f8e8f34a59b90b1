// The fill of the degraded-label channel; its two trees are instantiated in AddDegradedLabelAsChannelInside.cpp and
// AddDegradedLabelAsChannelOutside.cpp.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperationTrees.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

void AddDegradedLabelAsChannelTrees::writeDegradedLabelChannel(const SharedImageSet& labels, int j, OutputView& view,
                                                               const BlobLeaf& blob, bool invert, bool onlyPositive)
{
    const ImageMath::Scalar<float> outside(onlyPositive ? 0.f : -1.f);
    const LabelView label = FrameLeaf(*labels.get(j)).channels({0});
    // Counts label value 1 alone; a voxel labelled 2 gets the `outside` value.
    const MatchExpr match = ImageMath::select(ImageMath::equal(label, 1.0), ImageMath::Scalar<double>(1.0), outside);
    if (invert)
        view = ImageMath::select(blob > 0.0, ImageMath::Scalar<double>(0.0), match);
    else
        view = blob.min(1.0) * match;
}

} // namespace Ravelith::ML
