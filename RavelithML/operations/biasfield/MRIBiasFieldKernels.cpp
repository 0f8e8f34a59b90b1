// The kernels of the Gaussian bias field (its range and its assignment), apart from the operation to keep each
// source file within the build budget.
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::MRIBiasFieldGenerationOperation::GaussianExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::MRIBiasFieldGenerationOperation::GaussianExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                          Ravelith::ML::MRIBiasFieldGenerationOperation::FieldExpr);
