// The synthesis tree over 8-bit label maps, compiled once here.
#include <RavelithML/operations/synthesis/RandomImageFromLabelOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::RandomImageFromLabelTrees::OutputLeaf,
                                          Ravelith::ML::RandomImageFromLabelTrees::SynthesisExpr8);
