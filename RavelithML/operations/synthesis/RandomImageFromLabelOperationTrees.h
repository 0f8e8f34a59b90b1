#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/imagemath/Noise.h>

namespace Ravelith::ML {

/// The expression trees of RandomImageFromLabelOperation.
namespace RandomImageFromLabelTrees {

using OutputLeaf = ImageMath::Array<SharedImageSet>;
template <typename TL>
using LabelLeaf = ImageMath::Array<SharedImage, TL>;
using NoiseLeaf = ImageMath::Noise<const SharedImageSet>;
/// out + float(label == k) · (noise · sd + mean), the label read as stored; instantiated in
/// kernels/SynthesisKernels8.cpp and kernels/SynthesisKernels16.cpp.
template <typename TL>
using SynthesisExpr =
    decltype(std::declval<const OutputLeaf&>() +
             ImageMath::cast<float>(ImageMath::equal(std::declval<const LabelLeaf<TL>&>(),
                                                     ImageMath::Scalar<double>(0))) *
                 (std::declval<const NoiseLeaf&>() * ImageMath::Scalar<float>(0) + ImageMath::Scalar<float>(0)));
using SynthesisExpr8 = SynthesisExpr<unsigned char>;
using SynthesisExpr16 = SynthesisExpr<unsigned short>;

/// The tree of one label value k over the caller's leaves.
template <typename TL>
SynthesisExpr<TL> synthesisTree(const OutputLeaf& out, const LabelLeaf<TL>& label, double k, const NoiseLeaf& noise,
                                float sd, float mean)
{
    return out + ImageMath::cast<float>(ImageMath::equal(label, ImageMath::Scalar<double>(k))) *
                     (noise * ImageMath::Scalar<float>(sd) + ImageMath::Scalar<float>(mean));
}

} // namespace RandomImageFromLabelTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::RandomImageFromLabelTrees::OutputLeaf,
                                     Ravelith::ML::RandomImageFromLabelTrees::SynthesisExpr8);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::RandomImageFromLabelTrees::OutputLeaf,
                                     Ravelith::ML::RandomImageFromLabelTrees::SynthesisExpr16);
