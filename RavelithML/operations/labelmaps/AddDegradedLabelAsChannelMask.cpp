// The value-1 mask of the label before it is dilated or eroded, apart from the operation to keep each source
// file within the build budget.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

void AddDegradedLabelAsChannelOperation::maskLabelValueOne(SharedImageSet& labels)
{
    SetLeaf leaf(labels);
    leaf = ImageMath::equal(leaf, 1.0);
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelOperation::SetLeaf,
                                          Ravelith::ML::AddDegradedLabelAsChannelOperation::MaskExpr);
