// The fills of the degraded-label channel, apart from the operation to keep each source file within the build
// budget.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

void AddDegradedLabelAsChannelOperation::writeDegradedLabelChannel(const SharedImageSet& labels, int j,
                                                                   OutputView& view, const BlobLeaf& blob) const
{
    const ImageMath::Scalar<float> outside(p_onlyPositive.value() ? 0.f : -1.f);
    const LabelView label = FrameLeaf(*labels.get(j)).channels({0});
    const MatchExpr match = ImageMath::select(ImageMath::equal(label, 1.0), ImageMath::Scalar<double>(1.0), outside);
    // The channel write reads its source in fixed pixel types, so the label's value goes through a float
    // image of one channel (the label frame is read in its own pixel type).
    std::unique_ptr<SharedImage> channel =
        p_invert.value()
            ? ImageMath::select(blob > 0.0, ImageMath::Scalar<double>(0.0), match).evaluateIntoImage<float>(true)
            : (blob.min(1.0) * match).evaluateIntoImage<float>(true);
    view = ChannelLeaf(*channel);
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_CHANNEL_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelOperation::OutputLeaf,
                                                  Ravelith::ML::AddDegradedLabelAsChannelOperation::ChannelLeaf);
