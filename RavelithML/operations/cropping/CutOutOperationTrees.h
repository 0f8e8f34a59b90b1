#pragma once

#include <RavelithML/imagemath/BlockAssignments.h>

namespace Ravelith::ML {

/// The expression tree of CutOutOperation: a constant into boxes of a frame.
namespace CutOutTrees {

/// A box of a frame, filled through the shared block-fill assignment (the float fill value is exact in double).
using BlockLeaf = ImageMath::SharedBlockLeaf;
using FillExpr = ImageMath::Scalar<double>;

} // namespace CutOutTrees

} // namespace Ravelith::ML
