#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The blend trees of TemplateInpaintingOperation.
namespace TemplateInpaintingTrees {

/// A frame, its pixel type resolved when evaluated.
using FrameLeaf = ImageMath::Array<SharedImage>;
/// A resampled template of element type U.
template <typename U>
using TemplateLeaf = ImageMath::Array<SharedImage, U>;
/// x − x · (m > 0): cleared where the template is above 0.
template <typename U>
using MaskOutExpr = decltype(std::declval<const FrameLeaf&>() -
                             std::declval<const FrameLeaf&>() * (std::declval<const TemplateLeaf<U>&>() > 0));
/// x + m · f, with f in single precision.
template <typename U>
using ScaledAddExpr = decltype(std::declval<const FrameLeaf&>() + std::declval<const TemplateLeaf<U>&>() * 0.f);

/// The trees of the blend, built over the caller's leaves.
template <typename U>
MaskOutExpr<U> maskOutTree(const FrameLeaf& frame, const TemplateLeaf<U>& tpl)
{
    return frame - frame * (tpl > 0);
}
template <typename U>
ScaledAddExpr<U> scaledAddTree(const FrameLeaf& frame, const TemplateLeaf<U>& tpl, float factor)
{
    return frame + tpl * factor;
}

} // namespace TemplateInpaintingTrees

} // namespace Ravelith::ML

#define RAVELITH_TEMPLATE_INPAINTING_TREES(MACRO, U)                                                                   \
    MACRO(Ravelith::ML::TemplateInpaintingTrees::FrameLeaf, Ravelith::ML::TemplateInpaintingTrees::MaskOutExpr<U>);    \
    MACRO(Ravelith::ML::TemplateInpaintingTrees::FrameLeaf, Ravelith::ML::TemplateInpaintingTrees::ScaledAddExpr<U>)
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int8_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint8_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int16_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint16_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int32_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint32_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, float);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, double);
