#pragma once

// The pixel arithmetic of the MRI bias-field correction, over image sets whose leaves read every image in its
// own pixel type: the guarded quotient of an image by a field (in place, or into new float images), products
// and scaling of fields in place, and the means of a set and of a quotient. Their kernels are instantiated
// once, in the sources of modelalgorithms/kernels/; the block copies between single images are the
// shared instances of BlockAssignments.h.
#include <RavelithML/imagemath/BlockAssignments.h>
#include <RavelithML/imagemath/ImageExpressions.h>

#include <Eigen/Core>

namespace Ravelith::ML::BiasFieldCorrection {

using SetLeaf = ImageMath::Array<SharedImageSet>;
/// The destination of the float quotient (evaluateIntoImage<float>).
using FloatSetLeaf = ImageMath::Array<SharedImageSet, float>;

/// x / y where y is not 0 (a NaN divisor is not 0), else 0; a one-image operand serves every image.
inline auto quotient(const SetLeaf& x, const SetLeaf& y)
{
    return ImageMath::divideIfNotZero(x, y);
}
using QuotientExpr = decltype(quotient(std::declval<const SetLeaf&>(), std::declval<const SetLeaf&>()));
using ImageQuotientExpr = decltype(std::declval<const QuotientExpr&>().convertToSharedImgExpr(0));

/// The trees of x *= y and x *= s.
using ProductExpr = ImageMath::internal::BinaryOpTpl<ImageMath::ImgOps::mult, SetLeaf, SetLeaf>;
using ScaledExpr = ImageMath::internal::BinaryOpTpl<ImageMath::ImgOps::mult, SetLeaf, ImageMath::Scalar<double>>;

/// Fills `destination`, of extent `fieldDims`, from the block of `source` at the origin of that extent:
/// positions beyond the source repeat its edge voxels, the rest of a larger source is left out. Values pass
/// through both images' intensity mappings; forceCPU keeps the copy off the GPU.
void copyToFieldExtent(SharedImage& source, SharedImage& destination, const Eigen::Vector3i& fieldDims, bool forceCPU);

/// Copies the middle slice of `field` (slice slices / 2) into the single-slice `destination`, over the
/// destination's width and height; forceCPU keeps the copy off the GPU.
void copyMiddleSlice(SharedImage& field, SharedImage& destination, bool forceCPU);

} // namespace Ravelith::ML::BiasFieldCorrection

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::BiasFieldCorrection::SetLeaf,
                                     Ravelith::ML::BiasFieldCorrection::QuotientExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::BiasFieldCorrection::FloatSetLeaf,
                                     Ravelith::ML::BiasFieldCorrection::QuotientExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::BiasFieldCorrection::SetLeaf,
                                     Ravelith::ML::BiasFieldCorrection::ProductExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::BiasFieldCorrection::SetLeaf,
                                     Ravelith::ML::BiasFieldCorrection::ScaledExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::BiasFieldCorrection::SetLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ImageMath::SharedImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::BiasFieldCorrection::QuotientExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::BiasFieldCorrection::ImageQuotientExpr);
