// The kernels of the bias field image on its own (the fill with a constant, the reflection, the per-channel minimum and
// sum).
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                          Ravelith::ImageMath::Scalar<double>);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                          Ravelith::ML::MRIBiasFieldGenerationTrees::ReflectionExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf);
