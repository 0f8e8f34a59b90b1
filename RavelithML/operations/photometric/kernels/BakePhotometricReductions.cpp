// The set and image minimum and maximum that the bake takes, apart and in one pass, compiled apart from its
// assignment.
#include <RavelithML/operations/photometric/BakePhotometricInterpretationOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::BakePhotometricInterpretationTrees::SetLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::BakePhotometricInterpretationTrees::SetLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::BakePhotometricInterpretationTrees::ImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::BakePhotometricInterpretationTrees::ImageLeaf);
template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::BakePhotometricInterpretationTrees::SetLeaf>::minAndMax() const;
