// The set and image minimum and maximum that the bake takes, compiled apart from its assignment.
#include <RavelithML/operations/photometric/BakePhotometricInterpretationOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::BakePhotometricInterpretationOperation::SetLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::BakePhotometricInterpretationOperation::SetLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::BakePhotometricInterpretationOperation::ImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::BakePhotometricInterpretationOperation::ImageLeaf);
