// The kernels of the product of an image with the bias field and of the per-channel offsets.
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                          Ravelith::ML::MRIBiasFieldGenerationTrees::ProductExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                          Ravelith::ML::MRIBiasFieldGenerationTrees::OffsetExpr);
