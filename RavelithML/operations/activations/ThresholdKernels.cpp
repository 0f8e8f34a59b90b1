// The comparisons of the 32-bit integer and floating types, beside those of ThresholdOperation.cpp: one file
// for all eight trees would take twice the compile time of an operation's source.
#include <RavelithML/operations/activations/ThresholdOperation.h>

RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, int32_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, uint32_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, float);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, double);
