// The kernels of the product of an image with the bias field and of the per-channel offsets, apart from the operation
// to keep each source file within the build budget.
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                          Ravelith::ML::MRIBiasFieldGenerationOperation::ProductExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                          Ravelith::ML::MRIBiasFieldGenerationOperation::OffsetExpr);
