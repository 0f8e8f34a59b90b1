// The write of the degraded-label channel holding the label inside the blobs into channel C, apart from the
// operation to keep each source file within the build budget.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_CHANNEL_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelOperation::OutputLeaf,
                                                  Ravelith::ML::AddDegradedLabelAsChannelOperation::ProductExpr);
