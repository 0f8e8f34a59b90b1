// The label-writing trees of the upsampling: masked replace, argmax update and running maximum.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

RAVELITH_LABEL_UPSAMPLING_ARGMAX_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
