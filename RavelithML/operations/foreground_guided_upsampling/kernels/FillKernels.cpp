// The fill and copy trees of the upsampling.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

RAVELITH_LABEL_UPSAMPLING_FILL_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
