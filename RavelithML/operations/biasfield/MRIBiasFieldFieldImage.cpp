// The kernels of the bias field image on its own (the fill with a constant, the reflection, the per-channel
// minimum and sum), apart from the operation to keep each source file within the build budget.
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                          Ravelith::ImageMath::Scalar<double>);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf,
                                          Ravelith::ML::MRIBiasFieldGenerationOperation::ReflectionExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MRIBiasFieldGenerationOperation::ImageLeaf);
