#pragma once

// The pixel arithmetic of the modality synthesis: the blend of two latent images, earlier × wEarlier + later ×
// wLater with single-precision weights, evaluated in double into a copy of the earlier image. Each operand is
// read in its own pixel type through its own intensity mapping; the result is stored through the destination's
// mapping by the store rule. Its kernel is instantiated once, in modelalgorithms/kernels/.
#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML::ModalitySynthesis {

/// An image leaf (not raw, nearest filter, clamped to the edge, border 0).
using LatentLeaf = ImageMath::Array<SharedImage, void, false>;
using Weight = ImageMath::Scalar<float>;
/// latent × weight
using WeightedLatent = ImageMath::internal::BinaryOpTpl<ImageMath::ImgOps::mult, LatentLeaf, Weight>;
/// earlier × wEarlier + later × wLater
using BlendExpr = ImageMath::internal::BinaryOpTpl<ImageMath::ImgOps::add, WeightedLatent, WeightedLatent>;

/// The blend's tree over the two images.
inline BlendExpr blend(SharedImage& earlier, float wEarlier, SharedImage& later, float wLater)
{
    return BlendExpr(WeightedLatent(LatentLeaf(earlier), Weight(wEarlier)),
                     WeightedLatent(LatentLeaf(later), Weight(wLater)));
}

/// destination ← earlier × wEarlier + later × wLater. Throws ImageMath::ExprError when an operand's width,
/// height, slices or channels differ from the destination's.
void blendInto(SharedImage& destination, SharedImage& earlier, float wEarlier, SharedImage& later, float wLater);

} // namespace Ravelith::ML::ModalitySynthesis

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ModalitySynthesis::LatentLeaf,
                                     Ravelith::ML::ModalitySynthesis::BlendExpr);
