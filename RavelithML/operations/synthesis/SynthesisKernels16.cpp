// The synthesis tree over 16-bit label maps, compiled once here.
#include <RavelithML/operations/synthesis/RandomImageFromLabelOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::RandomImageFromLabelOperation::OutputLeaf,
                                          Ravelith::ML::RandomImageFromLabelOperation::SynthesisExpr16);
