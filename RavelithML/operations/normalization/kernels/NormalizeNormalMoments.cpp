// The kernels of the one-pass moments of the z-score (of all pixels, and of the foreground).
#include <RavelithML/operations/normalization/NormalizeNormalOperationTrees.h>

template Ravelith::ImageMath::MeanAndVariance
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeNormalTrees::ImageLeaf>::meanAndVariance() const;
template Ravelith::ImageMath::MeanAndVariance
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeNormalTrees::ImageLeaf>::meanAndVarianceExcluding(double) const;
