// The kernels of the per-channel sum over the valid voxels of an image (those whose channels are all finite)
// and of their count, apart from the operation to keep each source file within the build budget.
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MRIBiasFieldGenerationOperation::MaskedExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MRIBiasFieldGenerationOperation::ValidExpr);
