// The value-1 mask of the label before it is dilated or eroded.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

void AddDegradedLabelAsChannelOperation::maskLabelValueOne(SharedImageSet& labels)
{
    AddDegradedLabelAsChannelTrees::SetLeaf leaf(labels);
    leaf = ImageMath::equal(leaf, 1.0);
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelTrees::SetLeaf,
                                          Ravelith::ML::AddDegradedLabelAsChannelTrees::MaskExpr);
