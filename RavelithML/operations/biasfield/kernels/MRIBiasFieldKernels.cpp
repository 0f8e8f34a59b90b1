// The kernels of the Gaussian bias field (its range and its assignment).
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperationTrees.h>

// Explicitly instantiates templates so that their code is generated in this translation unit: the
// minimum and maximum of GaussianExpr, singly and together, and the assignment of FieldExpr to an
// image leaf.
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::MRIBiasFieldGenerationTrees::GaussianExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::MRIBiasFieldGenerationTrees::GaussianExpr);
// Instantiates this one member function, not the whole class template.
template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::MRIBiasFieldGenerationTrees::GaussianExpr>::minAndMax() const;
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MRIBiasFieldGenerationTrees::ImageLeaf,
                                          Ravelith::ML::MRIBiasFieldGenerationTrees::FieldExpr);
