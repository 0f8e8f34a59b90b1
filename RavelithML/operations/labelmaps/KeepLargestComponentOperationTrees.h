/*
 * Names the expression types used to split a label map into masks and merge the results, and
 * declares the functions that build them. The extern lines at the end refer to the same types, so
 * the kernels are compiled where they are instantiated and not in every file that includes this
 * header.
 */
#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression trees of KeepLargestComponentOperation.
namespace KeepLargestComponentTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using ImageLeaf = decltype(std::declval<const SetLeaf&>().convertToSharedImgExpr(0));
using ZeroExpr = ImageMath::Scalar<int>;
/// 1 where x equals the label, 0 elsewhere.
using MaskExpr = decltype(ImageMath::equal(std::declval<const SetLeaf&>(), 0));
/// r + (c > 0) * label.
using AccumulateExpr = decltype(std::declval<const SetLeaf&>() + (std::declval<const SetLeaf&>() > 0) * 0);

// The return types are deduced from these same expressions with int operands. Changing an
// expression in a function body, or the type of label, therefore means changing its alias too.
MaskExpr maskTree(const SetLeaf& x, int label);
AccumulateExpr accumulateTree(const SetLeaf& r, const SetLeaf& c, int label);

} // namespace KeepLargestComponentTrees

} // namespace Ravelith::ML

// Every assignment or reduction declared extern needs one matching instantiation in a source file,
// or linking fails when it is used.
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::KeepLargestComponentTrees::SetLeaf,
                                     Ravelith::ML::KeepLargestComponentTrees::ZeroExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::KeepLargestComponentTrees::SetLeaf,
                                     Ravelith::ML::KeepLargestComponentTrees::MaskExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::KeepLargestComponentTrees::SetLeaf,
                                     Ravelith::ML::KeepLargestComponentTrees::AccumulateExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max, Ravelith::ML::KeepLargestComponentTrees::SetLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                    Ravelith::ML::KeepLargestComponentTrees::ImageLeaf);
