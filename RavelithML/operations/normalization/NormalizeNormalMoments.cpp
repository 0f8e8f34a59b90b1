// The kernels of the one-pass moments of all pixels of the z-score, apart from the operation to keep each
// source file within the build budget.
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>

template Ravelith::ImageMath::MeanAndVariance
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeNormalOperation::ImageLeaf>::meanAndVariance() const;
