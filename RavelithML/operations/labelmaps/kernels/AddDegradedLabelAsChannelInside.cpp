// The write of the degraded-label channel holding the label inside the blobs into channel C.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_CHANNEL_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelTrees::OutputLeaf,
                                                  Ravelith::ML::AddDegradedLabelAsChannelTrees::ProductExpr);
