// The kernels of the per-channel sum over the valid voxels of an image (those whose channels are all finite) and of
// their count.
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MRIBiasFieldGenerationTrees::MaskedExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MRIBiasFieldGenerationTrees::ValidExpr);
