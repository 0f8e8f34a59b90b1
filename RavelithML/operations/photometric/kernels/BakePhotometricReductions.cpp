// The per-channel range of the set that the bake takes, in one pass, compiled apart from its assignment.
#include <RavelithML/operations/photometric/BakePhotometricInterpretationOperationTrees.h>

template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::BakePhotometricInterpretationTrees::SetLeaf>::minAndMax() const;
