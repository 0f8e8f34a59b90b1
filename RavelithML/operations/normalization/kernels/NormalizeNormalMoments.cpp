// The kernels of the one-pass moments of all pixels of the z-score.
#include <RavelithML/operations/normalization/NormalizeNormalOperationTrees.h>

template Ravelith::ImageMath::MeanAndVariance
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeNormalTrees::ImageLeaf>::meanAndVariance() const;
